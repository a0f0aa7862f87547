import { forwardRef, memo, useState, type CSSProperties, type ReactNode } from 'react';
import { Button, Popover, Space, Tag, Tooltip, Typography, theme, type GlobalToken } from 'antd';
import { FileOutlined, MessageOutlined, RedoOutlined, SmileOutlined } from '@ant-design/icons';
import type { AttachmentRecord, GroupMemberRecord, GroupMessageRecord } from '../../types';
import { REACTION_TYPES } from '../reactions';
import { memberName } from '../composer/mentionCandidates';
import { canRetry } from '../replyMarks';
import { growingText, useGrowingText } from '../growingText';
import { messageTime, sizeInKb } from './messageTime';
import UsageLine from '../../../core/UsageLine';
import ReplyText, { useMarkdownReplies } from '../../../core/markdown/ReplyText';
import './bubble.css';

export interface QuoteTarget {
  messageId: string;
  senderId: string;
  name: string;
  icon: string;
  content: string;
}

interface Props {
  message: GroupMessageRecord;
  members: readonly GroupMemberRecord[];
  /** Sender name of the message this one replies to, when that message is in the list. */
  replyToName?: string;
  onQuote: (target: QuoteTarget) => void;
  onReact: (messageId: string, key: string) => void;
  /** Asks a failed or stopped reply again; missing while that cannot be done. */
  onRetry?: (messageId: string) => void;
}

const openUrl = (url?: string) => {
  if (url) window.open(url, '_blank');
};

function Attachment({ attachment }: { attachment: AttachmentRecord }) {
  const { token } = theme.useToken();
  if (attachment.type === 'image') {
    return (
      <img
        src={attachment.base64 || attachment.url}
        alt={attachment.name || '图片'}
        style={{ maxHeight: 300, maxWidth: '100%', cursor: 'pointer', borderRadius: 4 }}
        onClick={() => openUrl(attachment.url)}
      />
    );
  }
  if (attachment.type === 'file') {
    return (
      <Space style={{ background: token.colorFillSecondary, padding: 8, borderRadius: 4 }}>
        <FileOutlined />
        <Typography.Text strong>{attachment.name}</Typography.Text>
        {attachment.size !== undefined && (
          <Typography.Text>{sizeInKb(attachment.size)}</Typography.Text>
        )}
        <Button size="small" onClick={() => openUrl(attachment.url)}>
          下载
        </Button>
      </Space>
    );
  }
  if (attachment.type === 'code') {
    return (
      <pre
        style={{
          background: token.colorBgSpotlight,
          color: token.colorTextLightSolid,
          fontSize: 12,
          fontFamily: token.fontFamilyCode,
          padding: 8,
          borderRadius: 4,
          margin: 0,
          overflowX: 'auto',
        }}
      >
        {attachment.content}
      </pre>
    );
  }
  return null;
}

/**
 * A message's text; while the message is a reply that grows, the text it has reached. As plain
 * text a growing reply is drawn one block per line (each with its line feed, which lays out and
 * copies as the single text would): a new piece then lays out and paints again only the line it
 * lands on, not the whole reply.
 */
function MessageText({ messageId, content }: { messageId: string; content: string }) {
  const growing = useGrowingText(messageId);
  const markdown = useMarkdownReplies();
  if (markdown)
    return (
      <div data-testid="message-content">
        <ReplyText markdown text={growing ?? content} growing={growing !== undefined} />
      </div>
    );
  return (
    <div data-testid="message-content" style={{ whiteSpace: 'pre-wrap', wordBreak: 'break-word' }}>
      {growing === undefined
        ? content
        : growing.split(/(?<=\n)/).map((line, i) => <div key={i}>{line}</div>)}
    </div>
  );
}

/**
 * The sender's mark: a circle in the theme's colours with the sender's icon. Plain elements
 * instead of the toolkit's avatar, which measures its text on every draw: a long history
 * draws many of these.
 */
function SenderMark({ icon, own, token }: { icon: string; own: boolean; token: GlobalToken }) {
  return (
    <span
      data-testid="message-avatar"
      aria-hidden
      style={{
        flexShrink: 0,
        width: 32,
        height: 32,
        borderRadius: '50%',
        display: 'inline-flex',
        alignItems: 'center',
        justifyContent: 'center',
        overflow: 'hidden',
        fontSize: 16,
        lineHeight: 1,
        background: own ? token.colorPrimary : token.colorSuccess,
        color: token.colorTextLightSolid,
      }}
    >
      {icon}
    </span>
  );
}

interface ActionProps {
  label: string;
  icon: ReactNode;
  token: GlobalToken;
  onClick: () => void;
}

/**
 * An icon button of the bubble. A plain button in the theme's colours: the toolkit's button
 * brings a click wave, a compact-space context and styles of its own to each of the two that
 * every member's bubble carries.
 */
const BubbleAction = forwardRef<HTMLButtonElement, ActionProps>(function BubbleAction(
  { label, icon, token, onClick, ...rest },
  ref,
) {
  const colours = {
    '--bubble-action-color': token.colorTextSecondary,
    '--bubble-action-hover': token.colorFillSecondary,
    '--bubble-action-focus': token.colorPrimaryBorder,
  } as CSSProperties;
  return (
    <button
      ref={ref}
      type="button"
      className="bubble-action"
      aria-label={label}
      title={label}
      style={colours}
      onClick={onClick}
      {...rest}
    >
      {icon}
    </button>
  );
});

/**
 * The reaction picker. The toolkit's pop-over is mounted only while the picker is open: a
 * closed one per message costs every bubble a trigger of its own.
 */
function ReactionPicker({ onPick, token }: { onPick: (key: string) => void; token: GlobalToken }) {
  const [open, setOpen] = useState(false);
  const button = (
    <BubbleAction
      label="添加反应"
      icon={<SmileOutlined />}
      token={token}
      onClick={() => setOpen(true)}
    />
  );
  if (!open) return button;
  return (
    <Popover
      trigger="click"
      placement="bottom"
      open
      onOpenChange={setOpen}
      content={
        <Space size={4}>
          {REACTION_TYPES.map((r) => (
            <Tooltip key={r.key} title={r.label}>
              <Button
                type="text"
                aria-label={r.label}
                style={{ fontSize: 20 }}
                onClick={() => {
                  setOpen(false);
                  onPick(r.key);
                }}
              >
                {r.emoji}
              </Button>
            </Tooltip>
          ))}
        </Space>
      }
    >
      {button}
    </Popover>
  );
}

/** One message: avatar, header line, quote line, mentions, text, attachments, reactions. */
const MessageBubble = memo(function MessageBubble({
  message,
  members,
  replyToName,
  onQuote,
  onReact,
  onRetry,
}: Props) {
  const { token } = theme.useToken();
  const own = message.senderId === 'user';
  const sender = own ? undefined : members.find((m) => m.id === message.senderId);
  const name = (sender && (sender.name || sender.nickname)) || message.senderName || 'AI助手';
  const icon = sender?.roleIcon || message.senderIcon || '🤖';
  const mentions = message.mentions;
  const mentioned = (mentions?.members ?? [])
    .map((id) => members.find((m) => m.id === id))
    .filter((m): m is GroupMemberRecord => Boolean(m));
  const hasMentions = Boolean(
    mentions && (mentions.all || mentions.roles?.length || mentioned.length),
  );

  return (
    <div
      data-message-id={message.id}
      style={{
        display: 'flex',
        flexDirection: own ? 'row-reverse' : 'row',
        gap: 8,
        paddingBottom: 16,
      }}
    >
      <SenderMark icon={icon} own={own} token={token} />
      <div
        style={{
          maxWidth: '70%',
          display: 'flex',
          flexDirection: 'column',
          alignItems: own ? 'flex-end' : 'flex-start',
        }}
      >
        <div style={{ display: 'flex', alignItems: 'center', gap: 6, marginBottom: 4 }}>
          {/* Plain text in the theme's colours: the toolkit's text element watches its own size
              for ellipsis and copying, which every bubble of a long history would pay for. */}
          <span
            data-testid="message-sender"
            style={{ fontWeight: token.fontWeightStrong, color: token.colorText }}
          >
            {name}
          </span>
          {sender?.roleName && <Tag color="blue">{sender.roleName}</Tag>}
          <span style={{ fontSize: 12, color: token.colorTextSecondary }}>
            {messageTime(message.timestamp)}
          </span>
          {!own && (
            <BubbleAction
              label="引用回复"
              icon={<MessageOutlined />}
              token={token}
              onClick={() =>
                onQuote({
                  messageId: message.id,
                  senderId: message.senderId,
                  name,
                  icon,
                  content: growingText.get(message.id) ?? message.content,
                })
              }
            />
          )}
        </div>
        <div
          style={{
            background: own ? token.colorPrimaryBg : token.colorFillTertiary,
            borderRadius: 8,
            padding: '8px 12px',
            color: token.colorText,
            minWidth: 0,
            maxWidth: '100%',
          }}
        >
          {replyToName !== undefined && (
            <div style={{ fontSize: 12, color: token.colorTextSecondary, marginBottom: 4 }}>
              ↩️ 回复 <strong>{replyToName}</strong>
            </div>
          )}
          {hasMentions && (
            <div style={{ marginBottom: 4 }}>
              {mentions?.all && <Tag color="gold">@全体</Tag>}
              {(mentions?.roles ?? []).map((role, i) => (
                <Tag key={`r${i}`} color="purple">
                  @{role}
                </Tag>
              ))}
              {mentioned.map((m, i) => (
                <Tag key={`m${i}`} color="blue">
                  @{memberName(m, '')}
                </Tag>
              ))}
            </div>
          )}
          <MessageText messageId={message.id} content={message.content} />
          {(message.attachments ?? []).map((attachment, i) => (
            <div key={i} style={{ marginTop: 8 }}>
              <Attachment attachment={attachment} />
            </div>
          ))}
        </div>
        {!own && <UsageLine usage={message.usage} />}
        {(Boolean(message.reactions?.length) || !own) && (
          <div
            style={{
              display: 'flex',
              flexWrap: 'wrap',
              alignItems: 'center',
              gap: 4,
              marginTop: 4,
            }}
          >
            {(message.reactions ?? []).map((reaction) => (
              <Button
                key={reaction.type}
                size="small"
                shape="round"
                onClick={() => onReact(message.id, reaction.type)}
              >
                {reaction.count > 1 ? `${reaction.emoji} ${reaction.count}` : reaction.emoji}
              </Button>
            ))}
            {onRetry && canRetry(message) && (
              <Button size="small" icon={<RedoOutlined />} onClick={() => onRetry(message.id)}>
                重试
              </Button>
            )}
            {!own && <ReactionPicker token={token} onPick={(key) => onReact(message.id, key)} />}
          </div>
        )}
      </div>
    </div>
  );
});

export default MessageBubble;
