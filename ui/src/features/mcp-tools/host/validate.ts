// The top-level check of a call's arguments against its tool's input schema.
// Deeper rules (ranges, nested objects) are each tool's own business.

export interface JsonSchema {
  type?: string | string[];
  properties?: Record<string, JsonSchema>;
  required?: string[];
  enum?: unknown[];
  minLength?: number;
  [key: string]: unknown;
}

const isObject = (v: unknown): v is Record<string, unknown> => v !== null && typeof v === 'object' && !Array.isArray(v);

function hasType(value: unknown, type: string): boolean {
  switch (type) {
    case 'string':
      return typeof value === 'string';
    case 'number':
      return typeof value === 'number';
    case 'integer':
      return typeof value === 'number' && Number.isInteger(value);
    case 'null':
      return value === null;
    case 'boolean':
      return typeof value === 'boolean';
    case 'object':
      return isObject(value);
    case 'array':
      return Array.isArray(value);
    default:
      return true;
  }
}

const sameValue = (a: unknown, b: unknown) => a === b || JSON.stringify(a) === JSON.stringify(b);

/** The first problem of the arguments as a message, or null when they pass. */
export function validateArguments(schema: JsonSchema, args: unknown): string | null {
  const required = schema.required ?? [];
  const properties = Object.entries(schema.properties ?? {});
  if (required.length === 0 && properties.length === 0) return null;
  if (!isObject(args)) return 'arguments must be an object';
  for (const key of required) if (args[key] === undefined) return `missing required argument: ${key}`;
  for (const [key, prop] of properties) {
    const value = args[key];
    if (value === undefined) continue;
    if (prop.type !== undefined) {
      const types = Array.isArray(prop.type) ? prop.type : [prop.type];
      if (!types.some((t) => hasType(value, t))) return `argument "${key}" must be of type ${types.join(' | ')}`;
    }
    if (Array.isArray(prop.enum) && !prop.enum.some((m) => sameValue(m, value)))
      return `argument "${key}" must be one of ${prop.enum.map((m) => JSON.stringify(m)).join(', ')}`;
    if (typeof prop.minLength === 'number' && typeof value === 'string' && value.length < prop.minLength)
      return `argument "${key}" must be at least ${prop.minLength} character(s)`;
  }
  return null;
}
