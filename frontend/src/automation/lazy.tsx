// A view whose code (and its libraries) loads when it is first shown, so the
// page's first load stays small.
import type { ComponentType } from "preact";
import { useEffect, useState } from "preact/hooks";
import { Loading, ErrorState } from "../shell/states";

export function lazyView<P extends object>(load: () => Promise<ComponentType<P>>): ComponentType<P> {
  let loaded: ComponentType<P> | null = null;
  return function Lazy(props: P) {
    const [view, setView] = useState<ComponentType<P> | null>(() => loaded);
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
