// The ER diagram's public face; it joins the program through ./register.ts.
export { openDiagramTab, type DiagramTabTarget } from './openDiagramTab';
