import { describe, expect, it } from 'vitest';
import { screen } from '@testing-library/react';
import { renderScreen } from '../../testing/renderScreen';
import { stubDom } from '../../testing/testDom';
import DiagnosisDialog, { type DiagnosisRecord } from './DiagnosisDialog';

stubDom();

const record = (over: Partial<DiagnosisRecord>): DiagnosisRecord => ({
  status: 'online',
  checks: { connection: true, auth: true, models: true },
  issues: [],
  fixes_applied: [],
  fixed: false,
  message: '',
  ...over,
});

describe('diagnosis dialog', () => {
  it.each([
    {
      status: 'degraded',
      issue: 'auth',
      fix: 'restart',
      shown: ['降级', '认证', '重启'],
      raw: ['degraded', 'auth', 'restart'],
    },
    {
      status: 'offline',
      issue: 'connection',
      fix: null,
      shown: ['离线', '连接'],
      raw: ['offline', 'connection'],
    },
    {
      status: 'error',
      issue: 'config',
      fix: null,
      shown: ['错误', '配置'],
      raw: ['error', 'config'],
    },
    {
      status: 'online',
      issue: 'models',
      fix: null,
      shown: ['在线', '模型'],
      raw: ['online', 'models'],
    },
    { status: 'strange', issue: 'oddity', fix: null, shown: ['strange', 'oddity'], raw: [] },
  ])('names status $status and problem $issue in Chinese', ({ status, issue, fix, shown, raw }) => {
    const fixes = fix ? [{ action: fix, message: '已重新启动' }] : [];
    renderScreen(
      <DiagnosisDialog
        open
        diagnosing={false}
        record={record({
          status,
          issues: [{ type: issue, message: '说明' }],
          fixes_applied: fixes,
        })}
        onClose={() => undefined}
      />,
    );
    const dialog = screen.getByRole('dialog');
    const tags = [...dialog.querySelectorAll('.ant-tag')].map((t) => t.textContent);
    for (const text of shown) expect(tags).toContain(text);
    for (const text of raw) expect(tags).not.toContain(text);
  });
});
