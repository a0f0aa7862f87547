import { useCallback, useState } from 'react';
import { App } from 'antd';
import { instancesApi } from '../../core/api';
import type { InstanceRecord } from '../../core/useInstanceStore';
import { failedDiagnosis, type DiagnosisRecord } from './DiagnosisDialog';
import { errorText } from '../../core/errors';

/** One card's maintenance operations with their own busy flags and last diagnosis. */
export function useInstanceMaintenance(instance: InstanceRecord) {
  const { message, modal } = App.useApp();
  const [restarting, setRestarting] = useState(false);
  const [diagnosing, setDiagnosing] = useState(false);
  const [diagnosis, setDiagnosis] = useState<DiagnosisRecord | null>(null);
  const [diagnosisOpen, setDiagnosisOpen] = useState(false);
  const { id, name } = instance;

  const diagnose = useCallback(async () => {
    setDiagnosing(true);
    setDiagnosis(null);
    setDiagnosisOpen(true);
    try {
      const record = await instancesApi.diagnose<DiagnosisRecord>(id);
      setDiagnosis(record);
      if (record?.fixed) message.success('已自动修复问题');
    } catch (error) {
      setDiagnosis(failedDiagnosis(errorText(error, '诊断失败')));
    } finally {
      setDiagnosing(false);
    }
  }, [id, message]);

  const restart = useCallback(() => {
    modal.confirm({
      title: '确认重启',
      content: `确定要重启实例 "${name}" 吗？重启期间实例将暂时不可用。`,
      okText: '重启',
      cancelText: '取消',
      onOk: async () => {
        setRestarting(true);
        try {
          const answer = await instancesApi.restart(id);
          message.success(answer?.message ?? '');
        } catch (error) {
          message.error(errorText(error, '重启失败'));
        } finally {
          setRestarting(false);
        }
      },
    });
  }, [id, name, message, modal]);

  const clearCache = useCallback(() => {
    modal.confirm({
      title: '清理缓存',
      content: `确定要清理实例 "${name}" 的缓存吗？`,
      okText: '清理',
      cancelText: '取消',
      onOk: async () => {
        try {
          const answer = await instancesApi.clearCache(id);
          message.success(answer?.message ?? '');
        } catch (error) {
          message.error(errorText(error, '清理失败'));
        }
      },
    });
  }, [id, name, message, modal]);

  return {
    restarting,
    diagnosing,
    diagnosis,
    diagnosisOpen,
    closeDiagnosis: () => setDiagnosisOpen(false),
    diagnose,
    restart,
    clearCache,
  };
}
