import { create } from 'zustand';
import { modelConfigsApi } from '../../core/api';
import { errorText } from '../../core/errors';
import {
  fromServerModelConfig,
  toServerModelConfig,
  toServerModelConfigUpdate,
  type ConfigId,
  type ModelConfig,
  type ModelConfigInput,
  type ServerModelConfig,
} from './modelConfig';

export interface ModelConfigState {
  configs: ModelConfig[];
  loading: boolean;
  error: string | null;
  loadConfigs: () => Promise<void>;
  addConfig: (config: ModelConfigInput) => Promise<void>;
  updateConfig: (id: ConfigId, change: ModelConfigInput) => Promise<void>;
  deleteConfig: (id: ConfigId) => Promise<void>;
}

export const useModelConfigStore = create<ModelConfigState>()((set) => {
  /** Runs one store action with the shared busy flag and the failure rule. */
  async function act(fallback: string, body: () => Promise<void>, rethrow = true) {
    set({ loading: true, error: null });
    try {
      await body();
    } catch (error) {
      set({ error: errorText(error, fallback, false) });
      if (rethrow) throw error;
    } finally {
      set({ loading: false });
    }
  }

  return {
    configs: [],
    loading: false,
    error: null,

    loadConfigs: () =>
      act(
        '加载失败',
        async () => {
          try {
            const list = await modelConfigsApi.list<ServerModelConfig>();
            set({ configs: (Array.isArray(list) ? list : []).map(fromServerModelConfig) });
          } catch (error) {
            console.error('加载模型配置失败:', error);
            set({ configs: [] });
            throw error;
          }
        },
        false,
      ),

    addConfig: (config) =>
      act('创建失败', async () => {
        const answer = await modelConfigsApi.create<ServerModelConfig>(toServerModelConfig(config));
        const added = fromServerModelConfig(answer);
        set((state) => ({ configs: [...state.configs, added] }));
      }),

    updateConfig: (id, change) =>
      act('更新失败', async () => {
        const answer = await modelConfigsApi.update<ServerModelConfig>(
          id,
          toServerModelConfigUpdate(change),
        );
        const updated = fromServerModelConfig(answer);
        set((state) => ({ configs: state.configs.map((c) => (c.id === id ? updated : c)) }));
      }),

    deleteConfig: (id) =>
      act('删除失败', async () => {
        await modelConfigsApi.delete(id);
        set((state) => ({ configs: state.configs.filter((c) => c.id !== id) }));
      }),
  };
});
