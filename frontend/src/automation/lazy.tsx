// A view whose code (and its libraries) loads when it is first shown, so the
// page's first load stays small.
import type { ComponentType } from "preact";
import { useEffect, useState } from "preact/hooks";
import type { RouteProps } from "../shell/registry";
import { Loading } from "../shell/states";
import { ChunkError } from "../shell/chunk";

export function lazyView(load: () => Promise<ComponentType<any>>): ComponentType<RouteProps> {
  let loaded: ComponentType<any> | null = null;
  let loading: Promise<ComponentType<any>> | null = null;
  // Asked for when the view is first drawn (not in an effect, which would
  // wait for the next paint), once.
  const fetchView = () => {
    if (!loading) {
      loading = load().then((v) => (loaded = v));
      // Its failure is shown by the view's effect.
      loading.catch(() => {});
    }
    return loading;
  };
  return function Lazy(props: RouteProps) {
    const [view, setView] = useState<ComponentType<any> | null>(() => loaded);
    const [error, setError] = useState("");
    if (!view && !loaded && !error) fetchView();
    useEffect(() => {
      if (view) return;
      fetchView().then(
        (v) => setView(() => v),
        (err) => {
          loading = null;
          setError(String(err?.message || err));
        },
      );
    }, []);
    if (error) return <ChunkError error={error} retry={() => location.reload()} />;
    if (!view) return <Loading />;
    const View = view;
    return <View {...props} />;
  };
}
