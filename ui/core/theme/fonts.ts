// The interface's font stack. Text fonts come first, Latin before CJK, each with the names it
// has on macOS, Windows and Linux; the generic family follows them and the colour emoji fonts
// come last. Chromium on Linux draws digits, spaces and "#" with a colour emoji font when the
// stack reaches `sans-serif` with no named text font installed before it.
export const FONT_FAMILY = [
  '-apple-system',
  'BlinkMacSystemFont',
  "'Segoe UI'",
  'Roboto',
  "'Helvetica Neue'",
  'Arial',
  "'Noto Sans'",
  "'Liberation Sans'",
  "'DejaVu Sans'",
  "'PingFang SC'",
  "'Hiragino Sans GB'",
  "'Microsoft YaHei'",
  "'Noto Sans CJK SC'",
  "'Source Han Sans SC'",
  "'WenQuanYi Micro Hei'",
  'sans-serif',
  "'Apple Color Emoji'",
  "'Segoe UI Emoji'",
  "'Segoe UI Symbol'",
  "'Noto Color Emoji'",
].join(', ');
