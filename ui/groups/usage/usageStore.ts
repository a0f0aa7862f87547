// The ledger of each open group, read again after every reply and every budget change.
import { create } from 'zustand';
import { errorText } from '../../core/errors';
import { getGroupUsage, saveGroupBudget, type GroupBudget, type GroupUsage } from './usageApi';

interface UsageState {
  byGroup: Record<string, GroupUsage>;
  /** Groups whose ledger the server did not give this user (not the group's owner). */
  refused: Record<string, string>;
  load: (groupId: string) => Promise<void>;
  /** Saves the budget and shows the answer; rejects with the server's reason. */
  saveBudget: (
    groupId: string,
    budget: Pick<GroupBudget, 'limit_yuan' | 'handoff_limit'>,
  ) => Promise<void>;
}

/** Loads of one group answered out of order: only the latest one asked is shown. */
const latestLoad = new Map<string, number>();

export const useUsageStore = create<UsageState>()((set) => ({
  byGroup: {},
  refused: {},
  load: async (groupId) => {
    const ticket = (latestLoad.get(groupId) ?? 0) + 1;
    latestLoad.set(groupId, ticket);
    try {
      const usage = await getGroupUsage(groupId);
      if (latestLoad.get(groupId) !== ticket) return;
      set((s) => {
        const refused = { ...s.refused };
        delete refused[groupId];
        return { byGroup: { ...s.byGroup, [groupId]: usage }, refused };
      });
    } catch (error) {
      if (latestLoad.get(groupId) !== ticket) return;
      console.error('加载费用失败:', error);
      set((s) => ({ refused: { ...s.refused, [groupId]: errorText(error, '加载费用失败') } }));
    }
  },
  saveBudget: async (groupId, budget) => {
    const saved = await saveGroupBudget(groupId, budget);
    set((s) => {
      const usage = s.byGroup[groupId];
      return usage ? { byGroup: { ...s.byGroup, [groupId]: { ...usage, budget: saved } } } : s;
    });
  },
}));
