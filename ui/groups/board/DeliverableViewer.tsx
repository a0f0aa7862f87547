import { App, Button, Modal, Space, Tag, theme } from 'antd';
import ReplyText, { useMarkdownReplies } from '../../core/markdown/ReplyText';
import { kindIcon } from './icons';
import type { DeliverableRecord } from './types';

/** One deliverable in full, with a copy of its content. */
export default function DeliverableViewer({
  item,
  onClose,
}: {
  item: DeliverableRecord | null;
  onClose: () => void;
}) {
  const { message } = App.useApp();
  const { token } = theme.useToken();
  const markdown = useMarkdownReplies();
  const copy = async () => {
    if (!item?.content) return;
    try {
      await navigator.clipboard.writeText(item.content);
      message.success('已复制到剪贴板');
    } catch (error) {
      console.error('[DeliverableViewer] 复制失败:', error);
    }
  };
  return (
    <Modal
      open={item !== null}
      width={900}
      onCancel={onClose}
      title={
        item && (
          <Space>
            {kindIcon(item.type, token)}
            {item.title}
          </Space>
        )
      }
      footer={[
        <Button key="copy" onClick={() => void copy()}>
          复制内容
        </Button>,
        <Button key="close" type="primary" onClick={onClose}>
          关闭
        </Button>,
      ]}
    >
      {item && (
        <>
          <Space wrap style={{ marginBottom: 12 }}>
            {item.code && <Tag color="blue">{item.code}</Tag>}
            {item.format && <Tag>{item.format}</Tag>}
            {Boolean(item.word_count) && <Tag color="green">{item.word_count} 字</Tag>}
            {item.produced_by && <Tag color="orange">产出者: {item.produced_by}</Tag>}
          </Space>
          <div
            data-testid="deliverable-content"
            style={{
              maxHeight: 500,
              overflow: 'auto',
              margin: 0,
              padding: 16,
              borderRadius: token.borderRadius,
              background: token.colorFillTertiary,
              color: token.colorText,
              fontFamily: markdown ? undefined : token.fontFamilyCode,
            }}
          >
            <ReplyText markdown={markdown} text={item.content || '_(无内容)_'} />
          </div>
        </>
      )}
    </Modal>
  );
}
