import { describe, expect, it } from 'vitest';
import {
  avatarPlacement,
  initialsOf,
  matchesCompanyAreas,
  savedCompletion,
} from './member-profile';
import type { CompanyAreas } from './member-profile';

describe('company areas', () => {
  const all: CompanyAreas = { modes: [], scopes: [] };
  const sea: CompanyAreas = { modes: ['sea'], scopes: [] };
  const doors: CompanyAreas = { modes: [], scopes: ['door_door'] };

  it.each([
    ['empty areas match anything', all, 'air', 'terminal_door', undefined, true],
    ['empty areas match a listing without scope', all, 'road', undefined, undefined, true],
    ['listed mode', sea, 'sea', 'door_door', undefined, true],
    ['other mode', sea, 'road', undefined, undefined, false],
    ['multimodal fixed by the customer', sea, 'multimodal', undefined, 'fixed_mode', false],
    ['multimodal left to the agent', sea, 'multimodal', undefined, 'agent_proposal', true],
    ['agent proposal is no pass for other modes', sea, 'air', undefined, 'agent_proposal', false],
    ['listed scope', doors, 'rail', 'door_door', undefined, true],
    ['other scope', doors, 'rail', 'door_terminal', undefined, false],
    ['no scope against listed scopes', doors, 'road', undefined, undefined, false],
  ])('%s', (_case, areas, mode, scope, modeChoice, expected) => {
    expect(matchesCompanyAreas(areas, mode, scope, modeChoice)).toBe(expected);
  });
});

describe('portrait', () => {
  it.each([
    ['Alpha', 'A'],
    ['  alpha   beta gamma ', 'ab'],
    ['Đorđe Šarić', 'ĐŠ'],
    ['   ', ''],
  ])('%j has the initials %j', (name, initials) => {
    expect(initialsOf(name)).toBe(initials);
  });

  it.each([
    [100, 50, { x: 0, y: 48, width: 192, height: 96 }],
    [400, 800, { x: 48, y: 0, width: 96, height: 192 }],
    [192, 192, { x: 0, y: 0, width: 192, height: 192 }],
  ])('a %i × %i picture is centred on the square', (width, height, placement) => {
    expect(avatarPlacement(width, height)).toEqual(placement);
  });

  it.each([
    ['', '   ', 60],
    ['data:image/jpeg;base64,AA', '', 80],
    ['data:image/jpeg;base64,AA', ' hi ', 100],
  ])('avatar %j and description %j count %i%%', (avatar, bio, completion) => {
    expect(savedCompletion(avatar, bio)).toBe(completion);
  });
});
