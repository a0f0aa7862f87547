// The message composer: quick prompts, pasted images, the model row, attachments and the input.
import type { ClipboardEvent } from 'react';
import { App, Button, Input, Select, Space, Switch, Tag, Typography, Upload } from 'antd';
import { PaperClipOutlined, SendOutlined, StopOutlined } from '@ant-design/icons';
import type { ModelConfig } from '../modelConfigs/modelConfig';
import type { Conversation } from './useConversation';
import { attachmentOf, GATEWAY_MODEL, pastedImageName } from './routing';
import { fileDropProps, refusedFileText, takeDropped } from '../../core/drop/fileDrop';

export const QUICK_PROMPTS = [
  { tag: '系统状态', prompt: '请检查当前系统状态,包括 CPU、内存、磁盘使用情况' },
  { tag: '查看日志', prompt: '请查看最近的错误日志,总结主要问题' },
  { tag: '清理缓存', prompt: '请清理系统缓存和临时文件' },
];

const ACCEPTED = '.txt,.md,.json,.csv,.xml,.html,.css,.js,.ts,.py,.java,.c,.cpp,.h,.pdf,.doc,.docx';

function readAs(file: Blob, how: 'dataUrl' | 'text'): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result ?? ''));
    reader.onerror = () => reject(reader.error ?? new Error('read failed'));
    if (how === 'dataUrl') reader.readAsDataURL(file);
    else reader.readAsText(file, 'utf-8');
  });
}

export default function Composer({
  chat,
  config,
}: {
  chat: Conversation;
  config: ModelConfig | undefined;
}) {
  const { message } = App.useApp();

  const addImage = (file: File) => {
    chat.setReading(true);
    return readAs(file, 'dataUrl')
      .then((dataUrl) => {
        chat.setImages((list) => [...list, { name: pastedImageName(), dataUrl }]);
        message.success('图片已粘贴，可直接发送');
      })
      .catch(() => void message.error('图片粘贴失败'))
      .finally(() => chat.setReading(false));
  };

  const paste = (event: ClipboardEvent<HTMLTextAreaElement>) => {
    const items = Array.from(event.clipboardData?.items ?? []);
    const file = items
      .filter((item) => item.type.startsWith('image/'))
      .map((item) => item.getAsFile())
      .find(Boolean);
    if (!items.some((item) => item.type.startsWith('image/'))) return;
    event.preventDefault();
    if (file) void addImage(file);
  };

  const attach = async (file: File) => {
    chat.setReading(true);
    try {
      const {
        notice,
        message: text,
        content,
      } = attachmentOf(file.name, await readAs(file, 'text'));
      chat.setAttachments((list) => [...list, { name: file.name, content, type: file.type }]);
      if (notice === 'info') message.info(text);
      else message.success(text);
    } catch (error) {
      console.error('文件上传错误:', error);
      message.error('文件读取失败');
    } finally {
      chat.setReading(false);
    }
  };

  // Dropped files: images as pasted ones, the rest as the upload button takes them.
  const drop = fileDropProps(
    (files) =>
      void takeDropped(files, ACCEPTED, {
        image: addImage,
        file: attach,
        refused: (file) => message.error(refusedFileText(file)),
      }),
  );

  const models = config?.models ?? [];
  return (
    <div data-testid="conversation-composer" {...drop} style={{ paddingTop: 8 }}>
      <Space size={4} wrap style={{ marginBottom: 8 }}>
        <Typography.Text type="secondary">快捷:</Typography.Text>
        {QUICK_PROMPTS.map((q) => (
          <Tag key={q.tag} style={{ cursor: 'pointer' }} onClick={() => chat.setInput(q.prompt)}>
            {q.tag}
          </Tag>
        ))}
      </Space>
      {chat.images.length > 0 && (
        <Space size={4} wrap style={{ marginBottom: 8, display: 'flex' }}>
          <Typography.Text type="secondary">图片:</Typography.Text>
          {chat.images.map((image, i) => (
            <Tag
              key={`${image.name}-${i}`}
              color="green"
              closable
              onClose={() => chat.setImages((list) => list.filter((_, j) => j !== i))}
            >
              {`🖼️ ${image.name}`}
            </Tag>
          ))}
        </Space>
      )}
      {models.length > 0 && (
        <Space style={{ marginBottom: 8 }} wrap>
          <span>模型:</span>
          <Select
            aria-label="模型"
            style={{ width: 200 }}
            value={chat.model}
            onChange={chat.setModel}
            options={[
              {
                value: GATEWAY_MODEL,
                label: config?.defaultModel ? `默认 (${config.defaultModel})` : '默认模型',
              },
              ...models.map((m) => ({ value: m.id, label: m.name })),
            ]}
          />
          <span>深度思考:</span>
          <Switch
            aria-label="深度思考"
            checkedChildren="开"
            unCheckedChildren="关"
            checked={chat.deepThinking}
            onChange={chat.setDeepThinking}
          />
        </Space>
      )}
      <div style={{ display: 'flex', gap: 8, alignItems: 'flex-end' }}>
        <Upload
          accept={ACCEPTED}
          showUploadList={false}
          beforeUpload={(file) => {
            void attach(file);
            return false;
          }}
        >
          <Button size="small" icon={<PaperClipOutlined />} loading={chat.reading}>
            上传
          </Button>
        </Upload>
        <Input.TextArea
          aria-label="消息"
          autoSize={{ minRows: 1, maxRows: 6 }}
          placeholder="输入消息... (支持粘贴图片)"
          value={chat.input}
          disabled={chat.sending}
          onChange={(e) => chat.setInput(e.target.value)}
          onPaste={paste}
          onPressEnter={(e) => {
            if (e.shiftKey) return;
            e.preventDefault();
            void chat.send();
          }}
        />
        {chat.sending ? (
          <Button danger icon={<StopOutlined />} onClick={chat.stop}>
            停止
          </Button>
        ) : (
          <Button type="primary" icon={<SendOutlined />} onClick={() => void chat.send()}>
            发送
          </Button>
        )}
      </div>
    </div>
  );
}
