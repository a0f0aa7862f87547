import { useEffect, useState } from 'react';
import { App, Button, Input, Modal, Space, Typography } from 'antd';
import { RocketOutlined } from '@ant-design/icons';

interface Props {
  open: boolean;
  /** Text the box holds when the dialog opens. */
  initialText?: string;
  onClose: () => void;
  onStart: (text: string) => Promise<void>;
  /** Called once a start has run, whatever its outcome. */
  onStarted: () => void;
}

/** Asks for the project's needs and starts the workflow with them. */
export default function StartDialog({
  open,
  initialText = '',
  onClose,
  onStart,
  onStarted,
}: Props) {
  const { message } = App.useApp();
  const [text, setText] = useState('');
  useEffect(() => {
    if (open && initialText) setText(initialText);
  }, [open, initialText]);
  const [starting, setStarting] = useState(false);
  const close = () => {
    setText('');
    onClose();
  };
  const start = async () => {
    setStarting(true);
    try {
      await onStart(text);
    } catch {
      message.error('启动失败');
    } finally {
      setStarting(false);
    }
    close();
    onStarted();
  };
  return (
    <Modal
      open={open}
      width={600}
      onCancel={close}
      title={
        <Space>
          <RocketOutlined />
          启动项目工作流
        </Space>
      }
      footer={[
        <Button key="cancel" onClick={close}>
          取消
        </Button>,
        <Button key="start" type="primary" loading={starting} onClick={() => void start()}>
          启动
        </Button>,
      ]}
    >
      <Typography.Paragraph>
        启动后，工作流将按预设顺序自动推进。首先产品经理会与您沟通需求，然后依次流转给其他角色。
      </Typography.Paragraph>
      <Input.TextArea
        rows={4}
        value={text}
        onChange={(e) => setText(e.target.value)}
        placeholder="描述您的项目需求，例如：开发一个在线协作工具，支持多人实时编辑文档..."
      />
      <Typography.Paragraph type="secondary" style={{ marginTop: 8, marginBottom: 0 }}>
        💡 描述越详细，AI 成员越能准确理解您的需求
      </Typography.Paragraph>
    </Modal>
  );
}
