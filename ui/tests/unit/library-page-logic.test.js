import { describe, expect, it } from 'vitest';
import { findTag } from '../../src/components/productTags.js';
import { currentRecord, filterLibrary, matchesTagFilter } from '../../src/library-page/filterLibrary.js';
import { catalogueProblem, productsToOffer } from '../../src/library-page/productCatalogue.js';
import { barValue, progressLabel } from '../../src/library-page/progressLabel.js';
import { product } from '../fixtures.js';

describe('the tag filter rule', () => {
  it.each([
    ['all', 'sdk', true],
    ['all', undefined, true],
    ['all', '', true],
    ['sdk', 'sdk', true],
    ['sdk', 'xsdkx', true],
    ['sdk', 'SDK', false],
    ['sdk', 'plugin', false],
    ['sdk', '', false],
    ['sdk', undefined, false],
    ['plugin', 'plugins', true],
  ])('under %j, a record tagged %j is listed: %j', (filter, tag, listed) => {
    expect(matchesTagFilter({ tag }, filter)).toBe(listed);
  });

  it('keeps the library order and never sorts', () => {
    const library = { 10: { ...product('10'), tag: 'plugin' }, z: product('z'), 2: product('2'), a: product('a') };
    expect(filterLibrary(library, 'sdk').map((record) => record.product_key)).toEqual(['2', 'z', 'a']);
    // The model starts with an empty list before the first answer.
    expect(filterLibrary([], 'all')).toEqual([]);
  });
});

describe('the selected product', () => {
  const clicked = product('a', '/old/a');

  it('is the library record of the clicked key, so a re-pointed folder reaches the details', () => {
    const reloaded = { b: product('b'), a: product('a', '/new/a') };
    expect(currentRecord(reloaded, clicked).install_path).toBe('/new/a');
  });

  it('stays the clicked record while the library has none for its key, and is nothing before a click', () => {
    expect(currentRecord({ b: product('b') }, clicked)).toBe(clicked);
    expect(currentRecord([], clicked)).toBe(clicked);
    expect(currentRecord({ a: product('a') }, null)).toBe(null);
  });
});

describe('the tag chip lookup', () => {
  it.each([
    ['all', 'All', '#2d2d2d'],
    ['sdk', 'Sound Design Kit', '#53B6C5'],
    ['plugin', 'Audio Plugin', '#53B64A'],
    ['booster', 'Sound Booster', '#C55B53'],
  ])('%j is %j on %s', (code, name, color) => {
    expect(findTag(code)).toEqual({ name, code, color });
  });

  it.each(['SDK', '', undefined, 'synth', ' sdk'])('%j matches no row', (code) => {
    expect(findTag(code)).toBeUndefined();
  });
});

describe('the download percentage', () => {
  it.each([
    [0, '0%', 0],
    [12.5, '13%', 12.5],
    [37.5, '38%', 37.5],
    [16.666666666666668, '17%', 16.666666666666668],
    [49.4, '49%', 49.4],
    [100, '100%', 100],
    [150, '150%', 100],
    [-5, '-5%', 0],
    [-0.4, '0%', 0],
  ])('%j is labelled %j and fills %j of the bar', (value, label, filled) => {
    expect(progressLabel(value)).toBe(label);
    expect(barValue(value)).toBe(filled);
  });
});

describe('the catalogue answer', () => {
  const drumKit = { productKey: 'drum-kit', name: 'Drum Kit', tag: 'sdk', size: '1.20 GB' };

  it.each([
    [[drumKit], null],
    [[], null],
    [{ products: [drumKit] }, 'the answer is not a list'],
    ['Drum Kit', 'the answer is not a list'],
    [[drumKit, null], 'entry 2 is not a record'],
    [[['drum-kit']], 'entry 1 is not a record'],
    [[{ ...drumKit, size: 1.2 }], 'entry 1 has no text "size"'],
    [[{ name: 'Drum Kit', tag: 'sdk', size: '1 GB' }], 'entry 1 has no text "productKey"'],
    [[{ ...drumKit, productKey: '' }], 'entry 1 has an empty "productKey"'],
    [[drumKit, { ...drumKit, name: 'Again' }], 'product "drum-kit" is listed twice'],
  ])('%j: %j', (answer, problem) => {
    expect(catalogueProblem(answer)).toBe(problem);
  });

  it('offers only what the library does not hold, in catalogue order', () => {
    const booster = { productKey: 'boost', name: 'Booster', tag: 'booster', size: '3.00 MB' };
    const library = { 'drum-kit': product('drum-kit') };
    expect(productsToOffer([booster, drumKit], library)).toEqual([booster]);
    expect(productsToOffer([drumKit], [])).toEqual([drumKit]);
  });
});
