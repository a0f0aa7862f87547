import { afterEach, beforeEach, describe, expect, it, vi, type Mock } from 'vitest';
import { stepPercent, useQuickGroupStore } from './useQuickGroupStore';
import { jsonResponse, stubFetch } from '../../testing/fakeFetch';

let fetchMock: Mock;
const members = (n: number) =>
  Array.from({ length: n }, (_, i) => ({ id: `m${i}`, roleName: `角色${i}`, name: `成员${i}` }));
const answer = (n = 4) =>
  jsonResponse({ group: { id: 7, name: '新团队' }, members: members(n), taskBreakdown: [] });

/** Answers after `ms` with `response`. */
function answerAfter(ms: number, response: () => Response) {
  fetchMock.mockImplementationOnce(
    () => new Promise((resolve) => setTimeout(() => resolve(response()), ms)),
  );
}

const state = () => useQuickGroupStore.getState();
const body = { task_description: '写一个博客', allow_model_reuse: true };
const advance = (ms: number) => vi.advanceTimersByTimeAsync(ms);

beforeEach(() => {
  vi.useFakeTimers();
  fetchMock = stubFetch();
  state().reset();
});
afterEach(() => {
  state().reset();
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

describe('build timing', () => {
  it.each([
    { answerMs: 2000, membersAt: 10_500 },
    { answerMs: 15_000, membersAt: 15_000 },
  ])(
    'an answer after $answerMs ms starts the members at $membersAt ms',
    async ({ answerMs, membersAt }) => {
      answerAfter(answerMs, () => answer());
      const done = state().build(body);
      for (let step = 0; step < 7; step += 1) {
        if (step > 0) await advance(1500);
        expect(state().stepIndex).toBe(step);
      }
      // the last step ("团队组建完成！") stays while the server works
      await advance(membersAt - 1 - 9000);
      expect(state()).toMatchObject({ phase: 'loading', stepIndex: 6, overlay: true, busy: true });
      await advance(1);
      expect(state().phase).toBe('members');
      await advance(3200 + 1500);
      await expect(done).resolves.toMatchObject({ group: { id: 7 } });
    },
  );

  it('shows four members in 3.2 s, one every 800 ms, then completes and closes', async () => {
    answerAfter(100, () => answer(4));
    const done = state().build(body);
    await advance(10_500);
    expect(state()).toMatchObject({ phase: 'members', shownMembers: [] });
    const counters: string[] = [];
    for (let i = 0; i < 4; i += 1) {
      await advance(799);
      expect(state().shownMembers).toHaveLength(i);
      await advance(1);
      counters.push(`${state().highlighted + 1} / ${state().shownMembers.length}`);
    }
    expect(counters).toEqual(['1 / 1', '2 / 2', '3 / 3', '4 / 4']);
    await advance(999);
    expect(state().phase).toBe('members');
    await advance(1);
    expect(state()).toMatchObject({ phase: 'complete', overlay: true, result: null });
    await advance(500);
    expect(state()).toMatchObject({
      overlay: false,
      busy: false,
      result: { group: { name: '新团队' } },
    });
    await done;
  });

  it('the bar reads 14, 29, 43, 57, 71, 86 and 100 percent', () => {
    expect([0, 1, 2, 3, 4, 5, 6].map(stepPercent)).toEqual([14, 29, 43, 57, 71, 86, 100]);
  });
});

describe('leaving during a build', () => {
  it.each([
    { case: 'before the answer', resetAt: 1000 },
    { case: 'while the members come in', resetAt: 11_000 },
  ])('a reset $case ends it quietly and nothing changes afterwards', async ({ resetAt }) => {
    answerAfter(500, () => answer());
    const done = state().build(body);
    await advance(resetAt);
    state().reset();
    await advance(20_000);
    await expect(done).resolves.toBeNull();
    expect(state()).toMatchObject({
      overlay: false,
      busy: false,
      stepIndex: 0,
      shownMembers: [],
      result: null,
    });
  });
});

describe('build failures', () => {
  it.each([
    {
      case: 'a detail',
      reply: () => jsonResponse({ detail: '需要 4 个模型，现有 2 个' }, 400),
      message: '需要 4 个模型，现有 2 个',
    },
    { case: 'no detail', reply: () => new Response('{}', { status: 500 }), message: '创建失败' },
    {
      case: 'a body that is not JSON',
      reply: () => new Response('<html>', { status: 502 }),
      message: '创建失败',
    },
  ])(
    'an answer outside 2xx with $case fails with "$message" and closes the overlay',
    async ({ reply, message }) => {
      answerAfter(3000, reply);
      const done = state().build(body);
      const failed = expect(done).rejects.toThrow(message);
      await advance(3000);
      await failed;
      expect(state()).toMatchObject({ overlay: false, busy: false, result: null });
    },
  );

  it('after a failed connection a second attempt advances exactly every 1500 ms', async () => {
    fetchMock.mockImplementationOnce(
      () =>
        new Promise((_, reject) =>
          setTimeout(() => reject(new TypeError('Failed to fetch')), 2200),
        ),
    );
    const first = expect(state().build(body)).rejects.toThrow('Failed to fetch');
    await advance(2200);
    await first;
    await advance(700);

    answerAfter(20_000, () => answer());
    void state().build(body);
    const seen: number[] = [];
    for (let t = 0; t < 6; t += 1) {
      await advance(1499);
      seen.push(state().stepIndex);
      await advance(1);
    }
    expect(seen).toEqual([0, 1, 2, 3, 4, 5]);
    expect(state().stepIndex).toBe(6);
  });
});
