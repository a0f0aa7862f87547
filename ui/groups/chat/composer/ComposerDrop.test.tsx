// Files dropped on the group chat composer: taken as the upload button and paste take them.
import { describe, expect, it, vi } from 'vitest';
import { render, screen } from '@testing-library/react';
import { App as AntApp } from 'antd';
import { createConversation } from '../conversation';
import Composer from './Composer';

// jsdom draws no images: the scaling step hands the image on as it is.
vi.mock('./shrinkImage', async (original) => ({
  ...(await original<typeof import('./shrinkImage')>()),
  shrinkImage: (file: Blob, read: (blob: Blob) => Promise<string>) => read(file),
}));
import { stubDom } from '../../../testing/testDom';
import { dropFiles as drop, droppedSamples as DROPPED } from '../../../testing/dropFiles';

stubDom();

const quiet = { info: () => {}, success: () => {}, warning: () => {}, error: () => {} };

describe('dropping files on the group chat composer', () => {
  it('attaches a text file as 上传 does, an image as a pasted one, and refuses what 上传 does not offer', async () => {
    const conversation = createConversation('g1', quiet);
    render(
      <AntApp>
        <Composer conversation={conversation} members={[]} chatMode="free" focusSignal={0} />
      </AntApp>,
    );
    drop(screen.getByTestId('chat-composer'), DROPPED());
    expect(await screen.findByText('文件 notes.md 已上传')).toBeInTheDocument();
    expect(await screen.findByText('图片已粘贴')).toBeInTheDocument();
    expect(await screen.findByText('不支持的文件类型: bundle.zip')).toBeInTheDocument();
    const state = conversation.store.getState();
    expect(state.attachments).toEqual([
      { name: 'notes.md', type: 'text/markdown', content: '# notes' },
    ]);
    expect(state.pastedImages).toHaveLength(1);
    expect(state.pastedImages[0].name).toMatch(/^图片_\d+\.png$/);
    expect(state.pastedImages[0].dataUrl).toMatch(/^data:image\/png;base64,/);
  });
});
