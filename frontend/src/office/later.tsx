// A screen whose code is fetched the first time it is shown; until then
// the page shows that it is loading, and a failed fetch says why.
import type { ComponentType } from "preact";
import { useEffect, useState } from "preact/hooks";
import type { RouteProps } from "../shell/registry";
import { ErrorState, Loading } from "../shell/states";

export function later<M extends Record<string, any>>(load: () => Promise<M>, name: keyof M & string): ComponentType<RouteProps> {
  let view: ComponentType<RouteProps> | null = null;
  return function Later(props: RouteProps) {
    const [, ready] = useState(0);
    const [error, setError] = useState("");
    useEffect(() => {
      if (view) return;
      load().then((m) => {
        view = m[name];
        ready((n) => n + 1);
      }, (err) => setError(String(err?.message || err)));
    }, []);
    if (view) {
      const View = view;
      return <View {...props} />;
    }
    return (
      <main id="main" tabIndex={-1} class="page office">
        {error ? <ErrorState error={error} retry={() => location.reload()} /> : <Loading />}
      </main>
    );
  };
}
