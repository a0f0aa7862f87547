// What the group collaboration subsystem offers the others: the group store and its records.
export { useGroupStore } from './useGroupStore';
export type { GroupRecord } from './types';
