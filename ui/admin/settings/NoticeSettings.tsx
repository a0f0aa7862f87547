// The "通知" card of the settings: desktop notifications on or off, saved at once.
import { useState } from 'react';
import { App, Card, Space, Switch, Typography } from 'antd';
import { useInstanceStore } from '../../core/useInstanceStore';

export default function NoticeSettings() {
  const { message } = App.useApp();
  const config = useInstanceStore((s) => s.config);
  const [saving, setSaving] = useState(false);

  const change = async (on: boolean) => {
    const { config: current, instances, saveConfig } = useInstanceStore.getState();
    if (!current) return;
    setSaving(true);
    try {
      await saveConfig(instances, { ...current, desktopNotifications: on });
      message.success('设置已保存');
    } catch {
      message.error('保存失败');
    } finally {
      setSaving(false);
    }
  };

  return (
    <Card title="通知" style={{ marginBottom: 16 }}>
      <Space align="center" style={{ width: '100%', justifyContent: 'space-between' }}>
        <div>
          <div id="desktop-notices-label">桌面通知</div>
          <Typography.Text type="secondary">
            窗口不在前台时，回复完成、项目等待确认或有人提到你会通知你
          </Typography.Text>
        </div>
        <Switch
          aria-labelledby="desktop-notices-label"
          checked={config?.desktopNotifications !== false}
          disabled={!config}
          loading={saving}
          onChange={(on) => void change(on)}
        />
      </Space>
    </Card>
  );
}
