import { beforeEach, describe, expect, it, vi } from 'vitest';
import { act, fireEvent, screen, waitFor, within } from '@testing-library/react';
import { renderScreen } from '../../testing/renderScreen';
import { stubDom } from '../../testing/testDom';
import type { ServerGroup } from '../types';

const api = vi.hoisted(() => ({
  groups: { list: vi.fn(), create: vi.fn(), update: vi.fn(), delete: vi.fn() },
  instances: { list: vi.fn() },
  configs: { list: vi.fn() },
}));
vi.mock('../../core/api', () => ({
  groupsApi: api.groups,
  instancesApi: api.instances,
  modelConfigsApi: api.configs,
}));

import Groups from './Groups';
import { useGroupStore } from '../useGroupStore';
import { useInstanceStore } from '../../core/useInstanceStore';

stubDom();
vi.setConfig({ testTimeout: 90_000 });

const group = (id: string, name: string, over: Partial<ServerGroup> = {}): ServerGroup => ({
  id,
  name,
  members: [],
  created_at: '',
  updated_at: '',
  ...over,
});

const serverInstance = (id: string, name: string, group: string, ids: string[]) => ({
  id,
  name,
  group,
  port: 1,
  last_active: '',
  model_config_ids: ids,
});

beforeEach(() => {
  vi.resetAllMocks();
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
  useGroupStore.setState({ groups: [], loading: false, error: null });
  useInstanceStore.setState({ instances: [], config: null });
  api.groups.list.mockResolvedValue([
    group('g1', '研发群', {
      status: 'archived',
      members: [
        {
          id: 'm1',
          name: '老成员',
          role: 'backend',
          roleName: '后端开发',
          system_prompt: '甲'.repeat(30),
        },
      ],
    }),
    group('g2', '运营群'),
  ]);
  api.groups.update.mockImplementation(async (id: string, body: object) => ({
    ...group(id, '研发群'),
    ...body,
  }));
  api.instances.list.mockResolvedValue([
    serverInstance('i1', '主机', '主控制', ['c1']),
    serverInstance('i2', '构建机', '开发环境', ['c1', 'c2']),
    serverInstance('i3', '空机', '开发环境', []),
  ]);
  api.configs.list.mockResolvedValue([
    { id: 'c1', name: '官方', models: ['gpt-4o'], default_model: 'gpt-4o' },
    { id: 'c2', name: '备用', models: ['gpt-4o', 'deepseek-chat'], default_model: '' },
  ]);
});

const open = async (path = '/groups') => {
  renderScreen(<Groups />, path, path === '/groups' ? '/groups' : '/groups/:groupId');
  await screen.findByText('研发群');
};
const row = (name: string) =>
  within(screen.getByRole('complementary', { name: '我的群组' }))
    .getByText(name)
    .closest('.groups-row') as HTMLElement;
const dialog = () => screen.getByRole('dialog');

/** Opens the select labelled `label` and gives the texts of its options. */
async function openOptions(label: string) {
  const input = within(dialog()).getByLabelText(label);
  fireEvent.mouseDown(input);
  let popup: Element | null = null;
  await waitFor(() => {
    popup = document.getElementById(`${input.id}_list`)?.closest('.ant-select-dropdown') ?? null;
    expect(popup).not.toBeNull();
  });
  return [...popup!.querySelectorAll('.ant-select-item-option')] as HTMLElement[];
}

const texts = (options: HTMLElement[]) => options.map((o) => o.textContent);

async function pick(label: string, option: string) {
  const options = await openOptions(label);
  fireEvent.click(options.find((o) => o.textContent?.includes(option))!);
}

describe('groups screen', () => {
  it.each([
    { path: '/groups', selected: null },
    { path: '/groups/g2', selected: '运营群' },
    { path: '/groups/nope', selected: null },
  ])('at $path the selected group is $selected', async ({ path, selected }) => {
    await open(path);
    expect(screen.getByText('我的群组 (2)')).toBeInTheDocument();
    if (selected) {
      expect(row(selected)).toHaveClass('is-selected');
      expect(screen.getByText('暂无成员，点击添加成员')).toBeInTheDocument();
    } else {
      expect(screen.getByText('选择或创建一个群组')).toBeInTheDocument();
    }
  });

  it("shows a selected group's members and leads into its chat", async () => {
    await open();
    fireEvent.click(row('研发群'));
    expect(row('研发群')).toHaveClass('is-selected');
    expect(screen.getAllByText('archived').length).toBeGreaterThan(0);
    expect(screen.getByText(`提示词: ${'甲'.repeat(30)}...`)).toBeInTheDocument();
    expect(screen.getByText('绑定: 未配置')).toBeInTheDocument();
    fireEvent.click(screen.getByText('进入群聊'));
    expect(screen.getByTestId('location')).toHaveTextContent('/groups/g1/chat');
  });

  it('deleting the selected group returns the detail area to its empty state', async () => {
    api.groups.delete.mockResolvedValue({});
    await open();
    fireEvent.click(row('研发群'));
    fireEvent.click(within(row('研发群')).getByLabelText('更多'));
    fireEvent.click(
      await screen.findByText('删除', { selector: '.ant-dropdown-menu-title-content' }),
    );
    expect(await screen.findByText('删除后无法恢复，确定要删除这个群组吗？')).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: '删除' }));
    expect(await screen.findByText('群组已删除')).toBeInTheDocument();
    expect(screen.getByText('选择或创建一个群组')).toBeInTheDocument();
    await waitFor(() => expect(screen.queryByText('研发群')).not.toBeInTheDocument());
    expect(api.groups.delete).toHaveBeenCalledWith('g1');
  });

  it('creating: an empty name is refused, a failure keeps the input, a success selects the group', async () => {
    await open();
    fireEvent.click(screen.getByText('创建群组'));
    await screen.findByRole('dialog');
    fireEvent.click(within(dialog()).getByRole('button', { name: /创建$/ }));
    expect(await screen.findByText('请输入群组名称')).toBeInTheDocument();
    expect(api.groups.create).not.toHaveBeenCalled();

    fireEvent.change(within(dialog()).getByLabelText('群组名称'), { target: { value: ' 新群 ' } });
    fireEvent.click(within(dialog()).getByLabelText('轮流发言'));
    api.groups.create.mockRejectedValueOnce(new Error('名称已存在'));
    fireEvent.click(within(dialog()).getByRole('button', { name: /创建$/ }));
    expect(await screen.findByText('创建失败: 名称已存在')).toBeInTheDocument();
    expect(within(dialog()).getByLabelText('群组名称')).toHaveValue(' 新群 ');

    api.groups.create.mockResolvedValueOnce(group('g3', '新群', { chat_mode: 'turn-based' }));
    fireEvent.click(within(dialog()).getByRole('button', { name: /创建$/ }));
    expect(await screen.findByText('群组创建成功')).toBeInTheDocument();
    expect(api.groups.create).toHaveBeenLastCalledWith({
      name: '新群',
      description: '',
      chat_mode: 'turn-based',
    });
    await waitFor(() => expect(row('新群')).toHaveClass('is-selected'));
  });

  it('editing changes name, description and mode through the group update', async () => {
    await open();
    fireEvent.click(within(row('运营群')).getByLabelText('更多'));
    fireEvent.click(await screen.findByText('编辑'));
    const name = within(dialog()).getByLabelText('群组名称');
    expect(name).toHaveValue('运营群');
    fireEvent.change(name, { target: { value: '增长群' } });
    fireEvent.click(within(dialog()).getByRole('button', { name: '保存' }));
    await waitFor(() =>
      expect(api.groups.update).toHaveBeenCalledWith('g2', {
        name: '增长群',
        description: '',
        chat_mode: 'free',
      }),
    );
    expect(row('增长群')).not.toHaveClass('is-selected');
  });

  it('adding a member: every instance is offered whatever its group, a new instance clears the model', async () => {
    await open();
    fireEvent.click(row('运营群'));
    fireEvent.click(screen.getByText('添加成员'));

    expect(texts(await openOptions('使用模型'))).toEqual(['请先选择实例']);
    expect(texts(await openOptions('选择实例'))).toEqual([
      '主机(1 个模型)',
      '构建机(2 个模型)',
      '空机(0 个模型)',
    ]);

    await pick('选择实例', '构建机');
    await pick('使用模型', 'deepseek-chat');
    await pick('选择实例', '空机');
    const modelField = within(dialog())
      .getByLabelText('使用模型')
      .closest('.ant-select') as HTMLElement;
    expect(modelField).not.toHaveTextContent('deepseek-chat');
    expect(texts(await openOptions('使用模型'))).toEqual(['该实例暂无可用模型']);

    await pick('选择实例', '构建机');
    expect(texts(await openOptions('使用模型'))).toEqual([
      'gpt-4o (默认) [官方]',
      'deepseek-chat [备用]',
    ]);
    await pick('分配角色', '前端开发');
    await pick('使用模型', 'gpt-4o');
    fireEvent.click(within(dialog()).getByRole('button', { name: '添加' }));
    expect(await screen.findByText('成员已添加')).toBeInTheDocument();
    await waitFor(() => expect(api.groups.update).toHaveBeenCalled());
    const [, body] = api.groups.update.mock.calls[0] as [string, { members: object[] }];
    expect(body.members).toEqual([
      expect.objectContaining({
        name: '前端开发-构建机',
        instance_id: 'i2',
        model_config_id: 'gpt-4o',
        role: 'frontend',
      }),
    ]);
    expect(await screen.findByText('前端开发-构建机')).toBeInTheDocument();
  });

  it('a missing model field keeps the dialog open with its message', async () => {
    await open();
    fireEvent.click(row('运营群'));
    fireEvent.click(screen.getByText('添加成员'));
    fireEvent.click(within(dialog()).getByRole('button', { name: '添加' }));
    expect(await screen.findByText('请选择 OpenClaw 实例')).toBeInTheDocument();
    expect(screen.getByText('请选择角色')).toBeInTheDocument();
    expect(screen.getByText('请选择模型')).toBeInTheDocument();
    expect(api.groups.update).not.toHaveBeenCalled();
  });

  it('an instance that vanishes after it was chosen is reported and nothing is written', async () => {
    await open();
    fireEvent.click(row('运营群'));
    fireEvent.click(screen.getByText('添加成员'));
    await pick('选择实例', '构建机');
    await pick('分配角色', '测试工程师');
    await pick('使用模型', 'gpt-4o');
    act(() =>
      useInstanceStore.setState({
        instances: useInstanceStore.getState().instances.filter((i) => i.id !== 'i2'),
      }),
    );
    await waitFor(async () => expect(texts(await openOptions('使用模型'))).toEqual(['实例未找到']));
    fireEvent.click(within(dialog()).getByRole('button', { name: '添加' }));
    expect(await screen.findByText('实例不存在')).toBeInTheDocument();
    expect(screen.getByRole('dialog')).toBeInTheDocument();
    expect(api.groups.update).not.toHaveBeenCalled();
  });

  it('removing a member writes the group without it at once', async () => {
    await open();
    fireEvent.click(row('研发群'));
    fireEvent.click(screen.getByLabelText('移除成员'));
    expect(await screen.findByText('成员已移除')).toBeInTheDocument();
    await waitFor(() => expect(api.groups.update).toHaveBeenCalledWith('g1', { members: [] }));
  });
});
