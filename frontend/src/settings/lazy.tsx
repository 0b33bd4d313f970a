// A page whose code is loaded when it is first opened: the settings pages
// stay out of what the first page of the interface loads.
import type { ComponentType } from "preact";
import { useEffect, useState } from "preact/hooks";
import { Loading } from "../shell/states";
import { ChunkError } from "../shell/chunk";
import type { RouteProps } from "../shell/registry";

export function lazyView(load: () => Promise<ComponentType<RouteProps>>): ComponentType<RouteProps> {
  let loaded: ComponentType<RouteProps> | null = null;
  let pending: Promise<ComponentType<RouteProps>> | null = null;
  return function LazyView(props: RouteProps) {
    const [view, setView] = useState<ComponentType<RouteProps> | null>(() => loaded);
    const [error, setError] = useState("");
    const [attempt, setAttempt] = useState(0);
    useEffect(() => {
      if (view) return;
      pending ??= load();
      pending.then(
        (v) => {
          loaded = v;
          setView(() => v);
        },
        (err) => {
          pending = null;
          setError((err as Error)?.message || String(err));
        },
      );
    }, [attempt]);
    if (view) {
      const View = view;
      return <View {...props} />;
    }
    if (error)
      return (
        <main id="main" class="page">
          <ChunkError error={error} retry={() => { setError(""); setAttempt(attempt + 1); }} />
        </main>
      );
    return (
      <main id="main" class="page">
        <Loading />
      </main>
    );
  };
}
