// A view whose code (and its libraries) loads when it is first shown, so the
// page's first load stays small.
import type { ComponentType } from "preact";
import { useEffect, useState } from "preact/hooks";
import type { RouteProps } from "../shell/registry";
import { Loading, ErrorState } from "../shell/states";

export function lazyView(load: () => Promise<ComponentType<any>>): ComponentType<RouteProps> {
  let loaded: ComponentType<any> | null = null;
  return function Lazy(props: RouteProps) {
    const [view, setView] = useState<ComponentType<any> | null>(() => loaded);
    const [error, setError] = useState("");
    useEffect(() => {
      if (view) return;
      load().then(
        (v) => {
          loaded = v;
          setView(() => v);
        },
        (err) => setError(String(err?.message || err)),
      );
    }, []);
    if (error) return <ErrorState error={error} retry={() => location.reload()} />;
    if (!view) return <Loading />;
    const View = view;
    return <View {...props} />;
  };
}
