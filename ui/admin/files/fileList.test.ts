import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, renderHook } from '@testing-library/react';
import {
  COPIED_MS,
  firstImageItem,
  formatSize,
  outcome,
  pasteBody,
  useCopiedMark,
} from './fileList';

describe('file rules', () => {
  it.each([
    { bytes: 0, text: '0 B' },
    { bytes: 1023, text: '1023 B' },
    { bytes: 1024, text: '1.0 KB' },
    { bytes: 1536, text: '1.5 KB' },
    { bytes: 1024 * 1024 - 1, text: '1024.0 KB' },
    { bytes: 5_242_880, text: '5.0 MB' },
  ])('$bytes bytes read $text', ({ bytes, text }) => {
    expect(formatSize(bytes)).toBe(text);
  });

  const item = (type: string) =>
    ({ type, kind: 'file', getAsFile: () => null }) as unknown as DataTransferItem;

  it.each([
    { types: ['text/plain'], chosen: undefined },
    { types: ['text/plain', 'image/jpeg', 'image/png'], chosen: 'image/jpeg' },
    { types: [], chosen: undefined },
  ])('of pasted $types the image taken is $chosen', ({ types, chosen }) => {
    expect(firstImageItem(types.map(item))?.type).toBe(chosen);
  });

  it('a pasted JPEG is named ".png" and keeps its true type', () => {
    expect(pasteBody('data:image/jpeg;base64,AAA', 'image/jpeg', 1700000000123)).toEqual({
      data: 'data:image/jpeg;base64,AAA',
      filename: 'pasted_image_1700000000123.png',
      mime_type: 'image/jpeg',
    });
  });

  it.each([
    { answer: { id: 7 }, key: 'id' as const, result: { ok: true } },
    { answer: { detail: '超出容量' }, key: 'id' as const, result: { ok: false, text: '超出容量' } },
    { answer: { message: '已删除' }, key: 'message' as const, result: { ok: true } },
    {
      answer: { detail: '文件不存在' },
      key: 'message' as const,
      result: { ok: false, text: '文件不存在' },
    },
    { answer: null, key: 'message' as const, result: { ok: false, text: '删除失败' } },
    { answer: { id: 3 }, key: 'message' as const, result: { ok: false, text: '删除失败' } },
  ])('the answer $answer read for "$key" is $result', ({ answer, key, result }) => {
    expect(outcome(answer, key, key === 'id' ? '上传失败' : '删除失败')).toEqual(result);
  });
});

describe('copied mark', () => {
  afterEach(() => vi.useRealTimers());

  it('moves to the second row and stays its full two seconds', () => {
    vi.useFakeTimers();
    const { result } = renderHook(() => useCopiedMark());
    act(() => result.current.mark(1));
    expect(result.current.copied).toBe(1);
    act(() => vi.advanceTimersByTime(1500));
    act(() => result.current.mark(2));
    expect(result.current.copied).toBe(2);
    act(() => vi.advanceTimersByTime(COPIED_MS - 1));
    expect(result.current.copied).toBe(2);
    act(() => vi.advanceTimersByTime(1));
    expect(result.current.copied).toBeNull();
  });
});
