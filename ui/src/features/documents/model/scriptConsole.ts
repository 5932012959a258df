// The console a code tab's script writes to: one line per call.

const asText = (v: unknown) => {
  if (v !== null && typeof v === 'object') {
    try {
      return JSON.stringify(v);
    } catch {
      return String(v);
    }
  }
  return String(v);
};

export function scriptConsole(lines: string[]) {
  const plain = (prefix: string) => (...values: unknown[]) => void lines.push(prefix + values.map(String).join(' '));
  return {
    log: (...values: unknown[]) => void lines.push(values.map(asText).join(' ')),
    warn: plain('⚠ '),
    error: plain('✗ '),
    info: plain('ℹ '),
  };
}

/** Runs the text as the body of a function whose only parameter is `console`. */
export function runScriptText(code: string, beforeRun?: () => void): string[] {
  const lines: string[] = [];
  try {
    // The worker that calls this has no bridge, storage or network objects.
    const body = new Function('console', code);
    beforeRun?.();
    body(scriptConsole(lines));
  } catch (err) {
    lines.push(`✗ Error: ${String(err instanceof Error ? err.message : err)}`);
  }
  return lines;
}

/** Dynamic import would fetch code from anywhere; it is refused before the script runs. */
export const usesDynamicImport = (code: string) => /\bimport\s*(\/\*[\s\S]*?\*\/\s*|\/\/[^\n]*\n\s*)*\(/.test(code);
