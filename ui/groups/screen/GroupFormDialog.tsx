import { useId, useState } from 'react';
import { App, Form, Input, Modal, Radio, Tooltip } from 'antd';
import { QuestionCircleOutlined } from '@ant-design/icons';
import { errorText } from '../../core/errors';
import { CHAT_MODE_LABELS, type ChatMode } from '../types';

export interface GroupFields {
  name: string;
  description: string;
  chatMode: ChatMode;
}

const EMPTY: GroupFields = { name: '', description: '', chatMode: 'free' };

interface Props {
  open: boolean;
  title: string;
  okText: string;
  /** The fields the dialog opens with; empty and "free" when absent. */
  initial?: GroupFields;
  /** Saves the trimmed fields; a rejection keeps the dialog open with its input. */
  onSubmit: (fields: GroupFields) => Promise<void>;
  /** Prefix of the failure toast, e.g. "创建失败: ". */
  failurePrefix: string;
  logTag: string;
  onClose: () => void;
}

/**
 * Name, description and chat mode of a group, for creating and editing one. Mount it with a
 * `key` that changes when `initial` does.
 */
export default function GroupFormDialog(props: Props) {
  const { open, title, okText, onSubmit, onClose } = props;
  const { message } = App.useApp();
  const [fields, setFields] = useState<GroupFields>(props.initial ?? EMPTY);
  // Both the create and the edit dialog can be mounted at once; their fields need ids of their own.
  const formId = useId();
  const [busy, setBusy] = useState(false);

  const close = () => {
    setFields(props.initial ?? EMPTY);
    onClose();
  };

  const submit = async () => {
    const name = fields.name.trim();
    if (!name) {
      message.error('请输入群组名称');
      return;
    }
    setBusy(true);
    try {
      await onSubmit({ name, description: fields.description.trim(), chatMode: fields.chatMode });
      setFields(props.initial ?? EMPTY);
    } catch (error) {
      console.error(props.logTag, error);
      message.error(`${props.failurePrefix}${errorText(error, '未知错误')}`);
    } finally {
      setBusy(false);
    }
  };

  return (
    <Modal
      title={title}
      open={open}
      okText={okText}
      cancelText="取消"
      confirmLoading={busy}
      onOk={() => void submit()}
      onCancel={close}
    >
      <Form layout="vertical">
        <Form.Item label="群组名称" required htmlFor={`${formId}-name`}>
          <Input
            id={`${formId}-name`}
            placeholder="如：电商项目开发群"
            value={fields.name}
            onChange={(e) => setFields({ ...fields, name: e.target.value })}
          />
        </Form.Item>
        <Form.Item label="群组描述" htmlFor={`${formId}-description`}>
          <Input.TextArea
            id={`${formId}-description`}
            rows={3}
            placeholder="群组用途说明..."
            value={fields.description}
            onChange={(e) => setFields({ ...fields, description: e.target.value })}
          />
        </Form.Item>
        <Form.Item
          label={
            <span>
              群聊模式{' '}
              <Tooltip title="轮流发言：AI成员依次回复；自由发言：AI成员同时回复">
                <QuestionCircleOutlined />
              </Tooltip>
            </span>
          }
        >
          <Radio.Group
            value={fields.chatMode}
            onChange={(e) => setFields({ ...fields, chatMode: e.target.value as ChatMode })}
            options={(['free', 'turn-based'] as const).map((mode) => ({
              value: mode,
              label: CHAT_MODE_LABELS[mode],
            }))}
          />
        </Form.Item>
      </Form>
    </Modal>
  );
}
