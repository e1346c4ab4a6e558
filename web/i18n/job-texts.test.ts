import { describe, expect, it } from 'vitest';
import { germanTexts } from './german';
import { jobListTexts, jobTexts } from './job-texts';

describe('job texts', () => {
  it('keep 110 keys in the same order in every language', () => {
    const keys = Object.keys(jobTexts.en);
    expect(keys).toHaveLength(110);
    expect(keys.slice(0, 3)).toEqual(['title', 'intro', 'driverIntro']);
    expect(keys.at(-1)).toBe('localRouteHint');
    expect(Object.keys(jobTexts.sr)).toEqual(keys);
    expect(Object.keys(jobTexts.de)).toEqual(keys);
    expect(Object.keys(jobListTexts.de)).toEqual(Object.keys(jobListTexts.en));
  });

  it('take the German objects from the shared chunk', () => {
    expect(jobTexts.de).toBe(germanTexts('jobs'));
    expect(jobListTexts.de).toBe(germanTexts('jobList'));
  });

  it.each(['sr', 'en', 'de'] as const)(
    'give every key a trimmed, non-empty text in %s',
    (language) => {
      for (const text of [
        ...Object.values(jobTexts[language]),
        ...Object.values(jobListTexts[language]),
      ]) {
        expect(text).not.toBe('');
        expect(text).toBe(text.trim());
      }
    },
  );

  it('differ from English where the words are not names', () => {
    const same = Object.entries(jobTexts.sr).filter(
      ([key, text]) => jobTexts.en[key as keyof typeof jobTexts.en] === text,
    );
    expect(same.map(([key]) => key).sort()).toEqual(['apple', 'google']);
  });
});
