/** The reactions a user can give: key sent to the server, emoji, label. */
export const REACTION_TYPES = [
  { key: 'thumbsUp', emoji: '👍', label: '赞' },
  { key: 'heart', emoji: '❤️', label: '爱心' },
  { key: 'laugh', emoji: '😂', label: '笑' },
  { key: 'wow', emoji: '😮', label: '惊讶' },
  { key: 'sad', emoji: '😢', label: '伤心' },
  { key: 'angry', emoji: '😠', label: '生气' },
] as const;
