import {
  useEffect,
  useId,
  useMemo,
  useRef,
  useState,
  type ClipboardEvent,
  type KeyboardEvent,
} from 'react';
import { App, Avatar, Button, Input, Tag, Typography, theme } from 'antd';
import {
  CloseOutlined,
  FileOutlined,
  SendOutlined,
  StopOutlined,
  UploadOutlined,
} from '@ant-design/icons';
import { useStore } from 'zustand';
import type { TextAreaRef } from 'antd/es/input/TextArea';
import type { ChatMode, GroupMemberRecord } from '../../types';
import type { Conversation } from '../conversation';
import MentionPicker, { optionId } from './MentionPicker';
import { attachmentFromText, pastedImageName, readAsDataUrl, UPLOAD_ACCEPT } from './files';
import { fileDropProps, refusedFileText, takeDropped } from '../../../core/drop/fileDrop';
import { ImageRejected, shrinkImage } from './shrinkImage';
import {
  filterCandidates,
  insertMention,
  mentionCandidates,
  mentionQuery,
  type MentionCandidate,
} from './mentionCandidates';
import './composer.css';
import { spinnerImage } from './spinnerImage';

interface Props {
  conversation: Conversation;
  members: readonly GroupMemberRecord[];
  chatMode: ChatMode;
  /** Bumped by the screen to move the focus into the input (after choosing a quote). */
  focusSignal: number;
}

/** Quote and attachment bars, the input row with the mention picker, the hint and status bars. */
export default function Composer({ conversation, members, chatMode, focusSignal }: Props) {
  const { message } = App.useApp();
  const { token } = theme.useToken();
  const { store } = conversation;
  const input = useStore(store, (s) => s.input);
  const attachments = useStore(store, (s) => s.attachments);
  const pastedImages = useStore(store, (s) => s.pastedImages);
  const quote = useStore(store, (s) => s.quote);
  const sending = useStore(store, (s) => s.sending);
  const sendPhase = useStore(store, (s) => s.sendPhase);
  const thinking = useStore(store, (s) => s.thinkingMembers.size);
  const failed = useStore(store, (s) => Object.keys(s.failedMembers).length);
  // While the members reply, the send button stops them.
  const replying = sending && sendPhase === 'thinking';
  // The picker belongs to the text it was opened for: once the input changes
  // any other way (a send clears it), it is closed.
  const [opened, setPicker] = useState<{ query: string; anchor: number; text: string } | null>(
    null,
  );
  const picker = opened && opened.text === input ? opened : null;
  // The row the arrow keys mark; each new query marks its first row again.
  const [marked, setMarked] = useState(0);
  const pickerId = useId();
  const [reading, setReading] = useState(false);
  const textArea = useRef<TextAreaRef>(null);
  const fileInput = useRef<HTMLInputElement>(null);
  const caret = useRef<number | null>(null);

  const candidates = useMemo(() => mentionCandidates(members), [members]);
  const shown = picker ? filterCandidates(candidates, picker.query) : [];
  const active = Math.min(marked, shown.length - 1);

  useEffect(() => {
    if (focusSignal > 0) textArea.current?.focus();
  }, [focusSignal]);

  // Puts the caret where a chosen mention ends once the new text is drawn.
  useEffect(() => {
    const element = textArea.current?.resizableTextArea?.textArea;
    if (caret.current === null || !element) return;
    element.focus();
    element.setSelectionRange(caret.current, caret.current);
    caret.current = null;
  }, [input]);

  const change = (text: string, at: number) => {
    store.setState({ input: text });
    const query = mentionQuery(text, at);
    setPicker(query && { ...query, text });
    setMarked(0);
  };

  const choose = (candidate: MentionCandidate) => {
    if (!picker) return;
    const next = insertMention(input, picker.anchor, candidate.name);
    caret.current = next.caret;
    store.setState({ input: next.text });
    setPicker(null);
  };

  /**
   * While the picker is open: the arrow keys move its mark (round the ends), Enter chooses the
   * marked row and Escape closes it. Returns whether the key was the picker's.
   */
  const pickerKey = (event: KeyboardEvent<HTMLTextAreaElement>): boolean => {
    if (!picker) return false;
    const step = event.key === 'ArrowDown' ? 1 : event.key === 'ArrowUp' ? -1 : 0;
    if (step !== 0 && shown.length > 0) {
      setMarked((active + step + shown.length) % shown.length);
    } else if (event.key === 'Escape') {
      setPicker(null);
    } else if (event.key === 'Enter' && !event.shiftKey) {
      if (shown[active]) choose(shown[active]);
    } else {
      return false;
    }
    event.preventDefault();
    return true;
  };

  const onKeyDown = (event: KeyboardEvent<HTMLTextAreaElement>) => {
    if (event.nativeEvent.isComposing || pickerKey(event)) return;
    if (event.key !== 'Enter' || event.shiftKey) return;
    event.preventDefault();
    void conversation.sendMessage();
  };

  /** Scales the image down and lists it above the input; a failure says why. */
  const addImage = async (file: File, name: string, success: string) => {
    setReading(true);
    try {
      const dataUrl = await shrinkImage(file, readAsDataUrl);
      store.setState((s) => ({ pastedImages: [...s.pastedImages, { name, dataUrl }] }));
      message.success(success);
    } catch (error) {
      console.error('图片处理失败:', error);
      message.error(error instanceof ImageRejected ? error.message : '文件读取失败');
    } finally {
      setReading(false);
    }
  };

  const onPaste = async (event: ClipboardEvent<HTMLTextAreaElement>) => {
    const item = Array.from(event.clipboardData?.items ?? []).find((i) =>
      i.type.startsWith('image/'),
    );
    const file = item?.getAsFile();
    if (!file) return;
    event.preventDefault();
    await addImage(file, pastedImageName(), '图片已粘贴');
  };

  const onFile = async (file: File | undefined) => {
    if (!file) return;
    if (file.type.startsWith('image/')) {
      await addImage(file, file.name, `图片 ${file.name} 已添加`);
      if (fileInput.current) fileInput.current.value = '';
      return;
    }
    setReading(true);
    try {
      const { attachment, toast } = attachmentFromText(file.name, file.type, await file.text());
      if (toast.kind === 'info') message.info(toast.text);
      else message.success(toast.text);
      store.setState((s) => ({ attachments: [...s.attachments, attachment] }));
    } catch (error) {
      console.error('文件上传错误:', error);
      message.error('文件读取失败');
    } finally {
      setReading(false);
      if (fileInput.current) fileInput.current.value = '';
    }
  };

  // Dropped files: images as pasted ones, the rest as the upload button takes them.
  const drop = fileDropProps(
    (files) =>
      void takeDropped(files, UPLOAD_ACCEPT, {
        image: (file) => addImage(file, pastedImageName(), '图片已粘贴'),
        file: onFile,
        refused: (file) => message.error(refusedFileText(file)),
      }),
  );

  const showStatus = thinking > 0 || sendPhase === 'sending';
  return (
    <div
      data-testid="chat-composer"
      {...drop}
      style={{
        background: token.colorBgContainer,
        borderTop: `1px solid ${token.colorBorderSecondary}`,
        padding: 12,
      }}
    >
      {quote && (
        <div
          style={{
            display: 'flex',
            alignItems: 'center',
            gap: 8,
            background: token.colorInfoBg,
            borderRadius: token.borderRadius,
            padding: '4px 8px',
            marginBottom: 8,
          }}
        >
          <Avatar size="small" style={{ background: token.colorSuccess }}>
            {quote.senderIcon}
          </Avatar>
          <span>
            回复 <strong>{quote.senderName}</strong>:
          </span>
          <Typography.Text ellipsis style={{ maxWidth: 300 }} type="secondary">
            {quote.excerpt}
          </Typography.Text>
          <Button
            type="text"
            size="small"
            aria-label="取消引用"
            icon={<CloseOutlined />}
            onClick={() => store.setState({ quote: null })}
            style={{ marginLeft: 'auto' }}
          />
        </div>
      )}
      {attachments.length > 0 && (
        <div style={{ marginBottom: 8 }}>
          <span style={{ marginRight: 4 }}>附件:</span>
          {attachments.map((a, i) => (
            <Tag
              key={`${a.name}-${i}`}
              color="blue"
              icon={<FileOutlined />}
              closable
              onClose={() =>
                store.setState((s) => ({ attachments: s.attachments.filter((_, j) => j !== i) }))
              }
            >
              {a.name}
            </Tag>
          ))}
        </div>
      )}
      {pastedImages.length > 0 && (
        <div style={{ marginBottom: 8 }}>
          {pastedImages.map((image, i) => (
            <Tag
              key={`${image.name}-${i}`}
              color="green"
              closable
              onClose={() =>
                store.setState((s) => ({ pastedImages: s.pastedImages.filter((_, j) => j !== i) }))
              }
            >
              🖼️ {image.name}
            </Tag>
          ))}
        </div>
      )}
      <div style={{ display: 'flex', gap: 8, alignItems: 'flex-end' }}>
        <input
          ref={fileInput}
          type="file"
          accept={UPLOAD_ACCEPT}
          hidden
          data-testid="upload-input"
          onChange={(e) => void onFile(e.target.files?.[0])}
        />
        <Button
          icon={<UploadOutlined />}
          loading={reading}
          onClick={() => fileInput.current?.click()}
        >
          上传
        </Button>
        <div style={{ position: 'relative', flex: 1 }}>
          {picker && (
            <MentionPicker id={pickerId} candidates={shown} active={active} onChoose={choose} />
          )}
          <Input.TextArea
            ref={textArea}
            value={input}
            aria-controls={picker ? pickerId : undefined}
            aria-activedescendant={
              picker && shown.length > 0 ? optionId(pickerId, active) : undefined
            }
            autoSize={{ minRows: 1, maxRows: 4 }}
            placeholder="输入消息... (支持粘贴图片) 输入 @ 触发成员选择"
            onChange={(e) =>
              change(e.target.value, e.target.selectionStart ?? e.target.value.length)
            }
            onKeyDown={onKeyDown}
            onPaste={(e) => void onPaste(e)}
          />
        </div>
        {replying ? (
          <Button danger icon={<StopOutlined />} aria-busy onClick={() => conversation.stop()}>
            停止
          </Button>
        ) : (
          <Button
            type="primary"
            icon={<SendOutlined />}
            loading={sending}
            aria-busy={sending}
            onClick={() => void conversation.sendMessage()}
          >
            发送
          </Button>
        )}
      </div>
      <Typography.Text type="secondary" style={{ display: 'block', fontSize: 12, marginTop: 6 }}>
        {chatMode === 'turn-based'
          ? '🔄 轮流模式：成员依次回复 | '
          : '⚡ 自由模式：成员并行回复 | '}
        @成员名 触发特定成员 | @全体 触发所有成员
      </Typography.Text>
      {showStatus && (
        <div
          role="status"
          style={{
            marginTop: 6,
            padding: '4px 8px',
            borderRadius: 4,
            background: token.colorInfoBg,
            color: token.colorInfoText,
          }}
        >
          <img
            data-testid="reply-status-ring"
            className="composer-busy"
            src={spinnerImage(token.colorInfoText)}
            alt=""
          />
          {sendPhase === 'sending' && <span style={{ marginRight: 8 }}>📤 正在发送消息...</span>}
          {thinking > 0 && <span>💭 {thinking} 名成员正在思考回复...</span>}
        </div>
      )}
      {failed > 0 && (
        <div
          role="alert"
          style={{
            marginTop: 6,
            padding: '4px 8px',
            borderRadius: 4,
            background: token.colorErrorBg,
            color: token.colorErrorText,
          }}
        >
          ⚠️ {failed} 名成员回复失败
        </div>
      )}
    </div>
  );
}
