import { describe, expect, it, vi } from 'vitest';
import { act, fireEvent, render, screen } from '@testing-library/react';
import ErrorBoundary from './ErrorBoundary';
import { ChunkScreen, screenChunk } from './screenChunk';
import { chunkAt, chunks } from './screenChunks';

vi.mock('../workspace/home/Dashboard', () => ({ default: () => <div>home screen</div> }));

const Screen = () => <div>the screen</div>;

/** A chunk whose load the test settles by hand. */
function heldChunk() {
  const loads: { resolve: () => void; reject: (e: Error) => void }[] = [];
  const importer = vi.fn(
    () =>
      new Promise<{ default: typeof Screen }>((resolve, reject) =>
        loads.push({ resolve: () => resolve({ default: Screen }), reject }),
      ),
  );
  return { chunk: screenChunk(importer), importer, loads };
}

describe('a screen in a chunk of its own', () => {
  it('shows a loaded chunk in the first render, without the loading page', async () => {
    const { chunk, loads } = heldChunk();
    const loading = chunk.load();
    loads[0].resolve();
    await loading;
    render(<ChunkScreen chunk={chunk} />);
    expect(screen.getByText('the screen')).toBeInTheDocument();
    expect(screen.queryByText('加载中...')).not.toBeInTheDocument();
  });

  it('asks for the chunk once while rendering and shows the screen when it arrives', async () => {
    const { chunk, importer, loads } = heldChunk();
    render(
      <>
        <ChunkScreen chunk={chunk} />
        <ChunkScreen chunk={chunk} />
      </>,
    );
    expect(importer).toHaveBeenCalledTimes(1);
    expect(screen.getAllByText('加载中...')).toHaveLength(2);
    await act(async () => loads[0].resolve());
    expect(screen.getAllByText('the screen')).toHaveLength(2);
  });

  it('takes a failed load to the error boundary, and loads again on retry', async () => {
    const { chunk, importer, loads } = heldChunk();
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    render(
      <ErrorBoundary>
        <ChunkScreen chunk={chunk} />
      </ErrorBoundary>,
    );
    await act(async () => loads[0].reject(new Error('chunk gone')));
    fireEvent.click(await screen.findByText('重试'));
    expect(importer).toHaveBeenCalledTimes(2);
    await act(async () => loads[1].resolve());
    expect(screen.getByText('the screen')).toBeInTheDocument();
    vi.restoreAllMocks();
  });
});

describe('the screen at an address', () => {
  it.each([
    ['/', chunks.dashboard],
    ['/groups/42/chat', chunks.groupChat],
    ['/groups/42', chunks.groups],
    ['/groups', chunks.groups],
    ['/groups/42/chat/extra', chunks.dashboard],
    ['/register', chunks.register],
    ['/login', null],
  ])('%s', (path, chunk) => {
    expect(chunkAt(path)).toBe(chunk);
  });
});
