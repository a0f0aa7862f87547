/** Group records as the interface holds them; members and messages keep their wire keys. */

export type ChatMode = 'free' | 'turn-based';

export const CHAT_MODE_LABELS: Record<ChatMode, string> = {
  free: '自由发言',
  'turn-based': '轮流发言',
};

export interface MentionsRecord {
  members: string[];
  roles: string[];
  all: boolean;
}

export interface ReactionRecord {
  type: string;
  emoji: string;
  count: number;
}

export interface AttachmentRecord {
  type: 'image' | 'file' | 'code';
  name: string;
  url?: string;
  base64?: string;
  size?: number;
  content?: string;
}

/** Stored and sent back exactly as given: the keys are mixed snake_case and camelCase. */
export interface GroupMemberRecord {
  id: string;
  instance_id?: string;
  model_config_id?: string;
  role?: string;
  roleName?: string;
  roleIcon?: string;
  name?: string;
  nickname?: string;
  is_active?: boolean;
  enabled?: boolean;
  instanceName?: string;
  modelConfigName?: string;
  system_prompt?: string;
  [key: string]: unknown;
}

export interface GroupMessageRecord {
  id: string;
  senderId: string;
  senderName?: string;
  senderIcon?: string;
  content: string;
  timestamp: string;
  mentions?: MentionsRecord;
  replyTo?: string;
  reactions?: ReactionRecord[];
  attachments?: AttachmentRecord[];
  [key: string]: unknown;
}

export interface GroupTaskRecord {
  id: string;
  title: string;
  assigneeId: string;
  status: string;
  createdAt: string;
  updatedAt: string;
}

export interface GroupRecord {
  id: string;
  name: string;
  description?: string;
  members: GroupMemberRecord[];
  messages: GroupMessageRecord[];
  tasks: GroupTaskRecord[];
  status: string;
  chatMode: ChatMode;
  createdAt: string;
  updatedAt: string;
}

/** The group record as the platform server answers it. */
export interface ServerGroup {
  id: string | number; // a number from the server
  name: string;
  description?: string | null;
  members?: GroupMemberRecord[] | null;
  messages?: GroupMessageRecord[] | null;
  tasks?: GroupTaskRecord[] | null;
  status?: string | null;
  chat_mode?: string | null;
  created_at: string;
  updated_at: string;
}

/** Body of a group update: only the fields the caller gave, under their server names. */
export type ServerGroupUpdate = {
  name?: string;
  description?: string;
  members?: GroupMemberRecord[];
  messages?: GroupMessageRecord[];
  tasks?: GroupTaskRecord[];
  status?: string;
  chat_mode?: ChatMode;
};

export function fromServerGroup(raw: ServerGroup): GroupRecord {
  const group: GroupRecord = {
    // The server numbers its groups; routes and lookups use the text form.
    id: String(raw.id),
    name: raw.name,
    members: Array.isArray(raw.members) ? raw.members : [],
    messages: Array.isArray(raw.messages) ? raw.messages : [],
    tasks: Array.isArray(raw.tasks) ? raw.tasks : [],
    status: raw.status || 'active',
    chatMode: raw.chat_mode === 'turn-based' ? 'turn-based' : 'free',
    createdAt: raw.created_at,
    updatedAt: raw.updated_at,
  };
  if (raw.description) group.description = raw.description;
  return group;
}

export function toServerGroupUpdate(changes: Partial<GroupRecord>): ServerGroupUpdate {
  const body: ServerGroupUpdate = {};
  if (changes.name !== undefined) body.name = changes.name;
  if (changes.description !== undefined) body.description = changes.description;
  if (changes.members !== undefined) body.members = changes.members;
  if (changes.messages !== undefined) body.messages = changes.messages;
  if (changes.tasks !== undefined) body.tasks = changes.tasks;
  if (changes.status !== undefined) body.status = changes.status;
  if (changes.chatMode !== undefined) body.chat_mode = changes.chatMode;
  return body;
}
