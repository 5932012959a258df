// The ER diagram's public face; it joins the program through ./register.ts
// (the explorer opens its tabs).
export type { DiagramTarget } from './useDiagramStore';
