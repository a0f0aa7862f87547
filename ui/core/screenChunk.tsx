// A screen in a chunk of its own. Unlike a lazy component behind a suspense boundary, a
// chunk that has loaded (or was loaded ahead, at navigation) shows at once, and one that is
// still loading shows the loading page only until it arrives: nothing waits for the
// boundary's reveal pacing.
import { useEffect, useState, type ComponentType } from 'react';
import PageLoading from './PageLoading';

export interface ScreenChunk {
  /** Starts loading (once; a failed load is tried again on the next call). */
  load: () => Promise<ComponentType>;
  /** The screen, once its chunk has loaded. */
  loaded: () => ComponentType | null;
}

export function screenChunk(importer: () => Promise<{ default: ComponentType }>): ScreenChunk {
  let screen: ComponentType | null = null;
  let pending: Promise<ComponentType> | null = null;
  const load = () =>
    (pending ??= importer().then(
      (module) => (screen = module.default),
      (error: unknown) => {
        pending = null;
        throw error;
      },
    ));
  return { load, loaded: () => screen };
}

/** Shows the chunk's screen, loading it first if need be; a failed load reaches the error boundary. */
export function ChunkScreen({ chunk }: { chunk: ScreenChunk }) {
  const [, setArrived] = useState(0);
  const [failure, setFailure] = useState<{ error: unknown } | null>(null);
  const Screen = chunk.loaded();
  // Asked for while rendering, so that the request leaves with the navigation.
  const loading = Screen ? null : chunk.load();
  useEffect(() => {
    if (!loading) return;
    let live = true;
    loading.then(
      () => live && setArrived((n) => n + 1),
      (error: unknown) => live && setFailure({ error }),
    );
    return () => {
      live = false;
    };
  }, [loading]);
  if (failure) throw failure.error;
  return Screen ? <Screen /> : <PageLoading />;
}
