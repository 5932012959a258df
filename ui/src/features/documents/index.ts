// The shell's own document and tool tabs: Markdown notes, scripts, Insight
// over the request history, and a small web page viewer. They join the
// program through ./register.ts.
export {};
