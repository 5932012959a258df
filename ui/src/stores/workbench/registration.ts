// The context each area's register file receives when the program starts.
// An area's folder holds a `register.ts` exporting `register(context)`; the
// application root finds and runs them all (in the order of the folders'
// names), so a new area joins the program without touching a central list.

export type StartupRun = () => Promise<void> | void;

export interface RegistrationContext {
  /** Puts the area's work in place of a named no-op step of the start-up chain. */
  setStartupStep(name: string, run: StartupRun): void;
  /** Adds work after what a named start-up step already does. */
  addToStartupStep(name: string, run: StartupRun): void;
  /** Settles once the page has drawn its first frame: background work that no first frame shows waits for it. */
  afterFirstPaint?(): Promise<void>;
}

export interface FeatureRegisterModule {
  register(context: RegistrationContext): void;
}
