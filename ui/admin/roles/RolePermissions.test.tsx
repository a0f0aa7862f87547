import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fireEvent, screen, waitFor, within } from '@testing-library/react';
import { renderScreen } from '../../testing/renderScreen';
import { stubDom } from '../../testing/testDom';

const api = vi.hoisted(() => ({ request: vi.fn() }));
vi.mock('../../core/api', () => ({ request: api.request }));

import RolePermissions from './RolePermissions';

stubDom();
vi.setConfig({ testTimeout: 60_000 });

const MODULES = {
  文件: [
    { id: 1, name: '上传文件', code: 'files.upload' },
    { id: 2, name: '删除文件', code: 'files.delete' },
  ],
  账户: [{ id: 3, name: '查看账户', code: 'users.read' }],
};
const ROLES = [
  {
    id: 10,
    name: 'admin',
    display_name: '管理员',
    description: '内置',
    is_system: true,
    is_active: true,
    permissions: [MODULES['账户'][0]],
  },
  {
    id: 11,
    name: 'auditor',
    display_name: '审计员',
    description: '',
    is_system: false,
    is_active: false,
  },
];

describe('roles screen', () => {
  beforeEach(() => {
    api.request.mockImplementation((path: string) => {
      if (path === '/api/permissions/roles') return Promise.resolve(ROLES);
      if (path === '/api/permissions/permissions/by-module') return Promise.resolve(MODULES);
      return Promise.resolve({});
    });
  });
  afterEach(() => vi.clearAllMocks());
  const rowOf = (text: string) => screen.getByText(text).closest('tr')! as HTMLElement;

  it('a system role can only have its permissions changed; a module select-all ticks the module', async () => {
    renderScreen(<RolePermissions />);
    await screen.findByText('管理员');
    expect(within(rowOf('管理员')).getByText('系统')).toBeInTheDocument();
    expect(within(rowOf('管理员')).queryByText('删除')).not.toBeInTheDocument();
    expect(within(rowOf('审计员')).getByText('0')).toBeInTheDocument();
    expect(within(rowOf('审计员')).getByText('删除')).toBeInTheDocument();

    fireEvent.click(within(rowOf('管理员')).getByText('编辑'));
    expect(await screen.findByText('编辑角色')).toBeInTheDocument();
    expect(screen.getByPlaceholderText('custom_role')).toBeDisabled();
    expect(screen.getByPlaceholderText('自定义角色')).toBeDisabled();
    expect(screen.getByPlaceholderText('角色描述...')).toBeDisabled();
    fireEvent.click(screen.getAllByText('全选')[0]);
    fireEvent.click(screen.getByText('确定').closest('button')!);
    await screen.findByText('角色更新成功');
    const put = api.request.mock.calls.find(([path]) => path === '/api/permissions/roles/10')!;
    expect(put[1]).toEqual({
      method: 'PUT',
      body: {
        name: 'admin',
        display_name: '管理员',
        description: '内置',
        permission_ids: [3, 1, 2],
      },
    });
  });

  it('an empty required field shows its message and "保存失败"', async () => {
    renderScreen(<RolePermissions />);
    await screen.findByText('审计员');
    fireEvent.click(screen.getAllByText('创建角色')[0]);
    fireEvent.click((await screen.findByText('确定')).closest('button')!);
    expect(await screen.findByText('保存失败')).toBeInTheDocument();
    // The field's message is drawn a moment after the form refuses to save.
    expect(await screen.findByText('请输入角色代码')).toBeInTheDocument();
    await waitFor(() => expect(api.request).toHaveBeenCalledTimes(2));
  });
});
