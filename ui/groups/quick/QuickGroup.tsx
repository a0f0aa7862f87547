import { useCallback, useEffect, useState } from 'react';
import { useNavigate } from 'react-router-dom';
import { App, Form } from 'antd';
import { RocketOutlined } from '@ant-design/icons';
import { errorText } from '../../core/errors';
import ScreenHeader from '../ScreenHeader';
import BuildOverlay from './BuildOverlay';
import { buildRequestBody, type QuickFormValues } from './quickApi';
import QuickForm from './QuickForm';
import QuickResult from './QuickResult';
import type { ScenarioTemplate } from './templates';
import { useQuickGroupStore } from './useQuickGroupStore';

const RETRY_LATER = '创建失败，请稀后重试';

/** Builds a whole group from a task description in one step. */
export default function QuickGroup() {
  const navigate = useNavigate();
  const { message } = App.useApp();
  const [form] = Form.useForm<QuickFormValues>();
  const [template, setTemplate] = useState<ScenarioTemplate | null>(null);
  const busy = useQuickGroupStore((s) => s.busy);
  const result = useQuickGroupStore((s) => s.result);

  // The build belongs to this screen: leaving it stops the animation and drops the result.
  useEffect(() => () => useQuickGroupStore.getState().reset(), []);

  const choose = useCallback(
    (chosen: ScenarioTemplate) => {
      setTemplate(chosen);
      form.setFieldsValue({ task: chosen.task, groupName: chosen.name });
      message.success(`已选择「${chosen.name}」模板，包含 ${chosen.presets.length} 个角色`);
    },
    [form, message],
  );

  const build = async () => {
    let values: QuickFormValues;
    try {
      values = await form.validateFields();
    } catch {
      message.error(RETRY_LATER);
      return;
    }
    try {
      const built = await useQuickGroupStore.getState().build(buildRequestBody(values, template));
      if (built) message.success('Orvanta创建成功！');
    } catch (error) {
      message.error(errorText(error, RETRY_LATER));
    }
  };

  const groupPath = result ? `/groups/${result.group.id}` : null;
  return (
    <div style={{ minHeight: '100vh' }}>
      <ScreenHeader
        icon={<RocketOutlined />}
        title="一键创建Orvanta"
        onBack={() => navigate(groupPath ?? '/')}
      />
      <main style={{ maxWidth: 900, margin: '24px auto', padding: '0 16px' }}>
        {/* The form stays mounted under the result so that it comes back as it was left. */}
        <div hidden={result !== null}>
          <QuickForm
            form={form}
            template={template}
            busy={busy}
            onChoose={choose}
            onBuild={() => void build()}
          />
        </div>
        {result && groupPath && (
          <QuickResult
            result={result}
            onEnter={() => navigate(groupPath)}
            onStartProject={() =>
              navigate(`${groupPath}/chat`, {
                state: { startProject: String(form.getFieldValue('task') ?? '') },
              })
            }
            onAgain={() => useQuickGroupStore.getState().clearResult()}
          />
        )}
      </main>
      <BuildOverlay />
    </div>
  );
}
