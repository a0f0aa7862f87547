// Files dropped on the instance conversation's composer: taken as the upload button and paste
// take them.
import { describe, expect, it } from 'vitest';
import { render, screen } from '@testing-library/react';
import { App as AntApp } from 'antd';
import { useState } from 'react';
import Composer from './Composer';
import type { Conversation } from './useConversation';
import { stubDom } from '../../testing/testDom';
import { dropFiles as drop, droppedSamples as DROPPED } from '../../testing/dropFiles';

stubDom();

describe('dropping files on the instance conversation composer', () => {
  function Harness({
    seen,
  }: {
    seen: (chat: { attachments: unknown[]; images: { name: string }[] }) => void;
  }) {
    const [attachments, setAttachments] = useState<unknown[]>([]);
    const [images, setImages] = useState<{ name: string; dataUrl: string }[]>([]);
    const [reading, setReading] = useState(false);
    seen({ attachments, images });
    const chat = {
      input: '',
      setInput: () => {},
      images,
      setImages,
      setAttachments,
      reading,
      setReading,
      sending: false,
      send: async () => {},
      stop: () => {},
      model: '',
      setModel: () => {},
      deepThinking: false,
      setDeepThinking: () => {},
    } as unknown as Conversation;
    return <Composer chat={chat} config={undefined} />;
  }

  it('attaches a text file as 上传 does, an image as a pasted one, and refuses what 上传 does not offer', async () => {
    let last = { attachments: [] as unknown[], images: [] as { name: string }[] };
    render(
      <AntApp>
        <Harness seen={(chat) => (last = chat)} />
      </AntApp>,
    );
    drop(screen.getByTestId('conversation-composer'), DROPPED());
    expect(await screen.findByText('文件 notes.md 已上传')).toBeInTheDocument();
    expect(await screen.findByText('图片已粘贴，可直接发送')).toBeInTheDocument();
    expect(await screen.findByText('不支持的文件类型: bundle.zip')).toBeInTheDocument();
    expect(last.attachments).toEqual([
      { name: 'notes.md', type: 'text/markdown', content: '# notes' },
    ]);
    expect(last.images.map((i) => i.name)).toEqual([expect.stringMatching(/^图片_\d+\.png$/)]);
  });
});
