// Steps shared by end-to-end tests that work in the demo seed's collaboration group.
import type { Page } from 'playwright-core';
import { openChat } from './chatSteps';
import { api, startSignedIn } from './homeSteps';
import { sleep } from './support/processes';
import type { Stack } from './support/stack';

export const DEMO_GROUP = '演示协作群';

export interface DemoMember {
  id: string;
  name: string;
  roleName: string;
  is_active?: boolean;
}

export interface StoredMessage {
  id: string;
  senderId: string;
  content: string;
  attachments?: { type: string; name: string; base64?: string }[];
}

export interface DemoChat {
  stack: Stack;
  page: Page;
  token: string;
  groupId: string;
  members: DemoMember[];
  /** What the server stores for the group, oldest first. */
  stored: () => Promise<StoredMessage[]>;
}

/** A demo stack with the administrator signed in and the demo group's chat open. */
export async function openDemoChat(): Promise<DemoChat> {
  const { stack, page, token } = await startSignedIn();
  const groups = await api<{ id: string; name: string; members: DemoMember[] }[]>(
    token,
    'GET',
    '/api/groups',
  );
  const group = groups.find((g) => g.name === DEMO_GROUP)!;
  await openChat(page, stack.url(`/groups/${group.id}/chat`), DEMO_GROUP);
  const stored = async () =>
    (
      await api<{ messages: StoredMessage[] }>(
        token,
        'GET',
        `/api/groups/${group.id}/messages?limit=500`,
      )
    ).messages;
  return { stack, page, token, groupId: group.id, members: group.members, stored };
}

/** Reads until `test` holds for what `read` answers; fails with the last answer. */
export async function poll<T>(
  read: () => Promise<T>,
  test: (value: T) => boolean,
  what: string,
  timeoutMs = 90_000,
): Promise<T> {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await read();
    if (test(value)) return value;
    if (Date.now() > deadline) throw new Error(`${what}: ${JSON.stringify(value).slice(0, 2000)}`);
    await sleep(500);
  }
}
