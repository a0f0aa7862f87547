import { render } from '@testing-library/react';
import { Alert, Drawer, List, Listy } from 'antd';
import type { ReactElement } from 'react';
import { describe, expect, it, vi } from 'vitest';
import { watchDeprecations } from './deprecations';

/** Watches what the toolkit prints while rendering `element`, keeping it out of the test log. */
function deprecationsOf(element: ReactElement): string[] {
  const quiet = [
    vi.spyOn(console, 'error').mockImplementation(() => {}),
    vi.spyOn(console, 'warn').mockImplementation(() => {}),
  ];
  try {
    const watch = watchDeprecations(console);
    render(element);
    return watch.take();
  } finally {
    quiet.forEach((spy) => spy.mockRestore());
  }
}

describe('the console watch for toolkit deprecations', () => {
  // What the toolkit itself prints: if its wording moved away from the pattern, the set-up's
  // check would pass everything.
  it.each<[string, ReactElement, RegExp]>([
    [
      'Drawer width',
      <Drawer key="d" open width={320} title="d" />,
      /\[antd: Drawer\] `width` is deprecated/,
    ],
    ['Alert message', <Alert key="a" message="a" />, /\[antd: Alert\] `message` is deprecated/],
    [
      'List',
      <List key="l" dataSource={['x']} renderItem={(x) => <List.Item>{x}</List.Item>} />,
      /\[antd: List\].*deprecated/,
    ],
  ])('records the toolkit warning for %s', (_name, element, expected) => {
    expect(deprecationsOf(element)).toEqual([expect.stringMatching(expected)]);
  });

  it('records nothing for the current props', () => {
    const current = (
      <>
        <Drawer open size={320} title="d" />
        <Alert title="a" />
        <Listy items={[{ id: 1 }]} rowKey="id" itemRender={(x) => x.id} />
      </>
    );
    expect(deprecationsOf(current)).toEqual([]);
  });

  it.each<[string, 'error' | 'warn', unknown[], boolean]>([
    [
      'a deprecation on error',
      'error',
      ['Warning: [antd: Drawer] `width` is deprecated. Please use `size` instead.'],
      true,
    ],
    [
      'a deprecation on warn',
      'warn',
      ['Warning: [antd: Alert] `message` is deprecated. Please use `title` instead.'],
      true,
    ],
    [
      'another toolkit warning',
      'error',
      ['Warning: [antd: Form.Item] `name` is only used for validate React element.'],
      false,
    ],
    ['a deprecation not from the toolkit', 'warn', ['findDOMNode is deprecated'], false],
    [
      'a line of several arguments',
      'error',
      ['%s', 'Warning: [antd: List] The `List` component is deprecated.'],
      true,
    ],
  ])('%s: recorded %s, and still printed', (_name, level, args, recorded) => {
    const printer = { error: vi.fn(), warn: vi.fn() };
    const original = printer[level];
    const watch = watchDeprecations(printer);
    printer[level](...args);
    expect(original).toHaveBeenCalledWith(...args);
    expect(watch.take()).toHaveLength(recorded ? 1 : 0);
    expect(watch.take()).toEqual([]);
  });
});
