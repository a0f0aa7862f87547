import { describe, expect, it } from 'vitest';
import { screen } from '@testing-library/react';
import { renderScreen } from '../../testing/renderScreen';
import { stubDom } from '../../testing/testDom';
import type { GroupMemberRecord } from '../types';
import MemberPanel from './MemberPanel';

stubDom();

describe('chat member panel', () => {
  it.each([
    ['its instance', { instanceName: '小龙虾', model_config_id: 'orvanta-demo' }, '小龙虾'],
    [
      'its model configuration by name',
      { modelConfigName: '演示模型', model_config_id: 'orvanta-demo' },
      '演示模型',
    ],
    [
      'its model configuration by id, as the groups screen does',
      { model_config_id: 'orvanta-demo' },
      'orvanta-demo',
    ],
    ['nothing bound', {}, '未配置'],
  ])('shows a member bound to %s', (_name, fields, shown) => {
    const member = { id: 'm1', name: '小前', roleName: '前端开发', ...fields } as GroupMemberRecord;
    renderScreen(<MemberPanel members={[member]} chatMode="free" statuses={{}} />);
    expect(screen.getByText(shown)).toBeInTheDocument();
  });
});
