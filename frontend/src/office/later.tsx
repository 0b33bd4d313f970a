// A screen whose code is fetched the first time it is shown; until then
// the page shows that it is loading, and a failed fetch says why.
import type { ComponentType } from "preact";
import { useEffect, useState } from "preact/hooks";
import type { RouteProps } from "../shell/registry";
import { Loading } from "../shell/states";
import { ChunkError } from "../shell/chunk";

export function later<M extends Record<string, any>>(load: () => Promise<M>, name: keyof M & string): ComponentType<RouteProps> {
  let view: ComponentType<RouteProps> | null = null;
  let loading: Promise<ComponentType<RouteProps>> | null = null;
  // Asked for when the screen is first drawn (not in an effect, which would
  // wait for the next paint), once.
  const fetchView = () => {
    if (!loading) {
      loading = load().then((m) => (view = m[name]));
      // Its failure is shown by the screen's effect.
      loading.catch(() => {});
    }
    return loading;
  };
  return function Later(props: RouteProps) {
    const [, ready] = useState(0);
    const [error, setError] = useState("");
    if (!view && !error) fetchView();
    // Drawn without the code: drawn again once it is there (also when it
    // came in between).
    const without = !view;
    useEffect(() => {
      if (!without) return;
      fetchView().then(() => ready((n) => n + 1), (err) => {
        loading = null;
        setError(String(err?.message || err));
      });
    }, []);
    if (view) {
      const View = view;
      return <View {...props} />;
    }
    return (
      <main id="main" tabIndex={-1} class="page office">
        {error ? <ChunkError error={error} retry={() => location.reload()} /> : <Loading />}
      </main>
    );
  };
}
