import { expect, it } from 'vitest';
import { compareVersions } from './version';

it.each([
  ['1.1.0', '1.1.0', 0],
  ['1.0.1', '1.1.0', -1],
  ['1.10.0', '1.9.0', 1],
  ['1.1', '1.1.0', 0],
  ['2.0.0', '1.99.99', 1],
  ['1.0.0-beta', '1.0.0-alpha', 1],
  ['1.0.x', '1.0.1', 1],
])('compare %s with %s → %i', (a, b, expected) => {
  expect(compareVersions(a, b)).toBe(expected);
  expect(compareVersions(b, a)).toBe(-expected || 0);
});
