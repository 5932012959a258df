import { invoke } from './invoke';

export function readText(): Promise<string> {
  return invoke<string>('plugin:clipboard-manager|read_text', {});
}

export function writeText(text: string): Promise<void> {
  return invoke<unknown>('plugin:clipboard-manager|write_text', { text }).then(() => undefined);
}
