import { describe, expect, it } from 'vitest';
import { pmToBrevane } from './convertPmPaste';

describe('the paste conversion of scenario scripts', () => {
  it.each([
    ['a call on the script object', 'pm.test("ok", () => {});', 'brevane.test("ok", () => {});'],
    ['every use on several lines', 'const r = pm.response;\n  pm.expect(r.code)', 'const r = brevane.response;\n  brevane.expect(r.code)'],
    ['only word starts', 'npm.run(); xpm.a; pmx.b; pm', 'npm.run(); xpm.a; pmx.b; pm'],
    ['after brackets and operators', '(pm.a)+!pm.b', '(brevane.a)+!brevane.b'],
  ])('turns %s into brevane.', (_, pasted, inserted) => {
    expect(pmToBrevane(pasted)).toBe(inserted);
  });
});
