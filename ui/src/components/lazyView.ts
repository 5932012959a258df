import { lazy, type ComponentType, type LazyExoticComponent } from 'react';

// A view whose code loads on its first use: the registry entry that names it
// stays in the first bundle, the view's module (and what only it needs) comes
// in a chunk of its own. `preload` starts the load ahead of the first use.

export type LazyView<P> = LazyExoticComponent<ComponentType<P>> & { preload: () => Promise<unknown> };

export function lazyView<M extends Record<string, unknown>, K extends keyof M & string, P = M[K] extends ComponentType<infer Q> ? Q : never>(
  load: () => Promise<M>,
  name: K,
): LazyView<P> {
  let loading: Promise<{ default: ComponentType<P> }> | null = null;
  // A load that failed is not kept: the next call (the view's first drawing after a failed
  // preload) loads again.
  const start = () =>
    (loading ??= load().then(
      (m) => ({ default: m[name] as unknown as ComponentType<P> }),
      (err: unknown) => {
        loading = null;
        throw err;
      },
    ));
  const view = lazy(start) as LazyView<P>;
  view.preload = start;
  return view;
}
