import { describe, expect, it } from 'vitest';
import { rewritePmPrefix } from './model/rewrite';

describe('the paste conversion of script editors', () => {
  it.each([
    ['a call on the script object', 'pm.test("ok", () => {});', 'brevane.test("ok", () => {});'],
    ['every use on several lines', 'const r = pm.response;\n  pm.expect(r.code)', 'const r = brevane.response;\n  brevane.expect(r.code)'],
    ['only word starts', 'npm.run(); xpm.a; pmx.b; pm', 'npm.run(); xpm.a; pmx.b; pm'],
    ['after brackets and operators', '(pm.a)+!pm.b', '(brevane.a)+!brevane.b'],
    ['code only, not the text of strings', "pm.test('pm.cookies', () => pm.info) // pm.x", "brevane.test('pm.cookies', () => brevane.info) // pm.x"],
  ])('turns %s into brevane.', (_, pasted, inserted) => {
    expect(rewritePmPrefix(pasted)).toBe(inserted);
  });
});
