import { theme } from 'antd';
import { usageOf, usageText } from './usage';

/** The cost of one reply in small grey text; nothing when the reply carries no usage. */
export default function UsageLine({ usage }: { usage: unknown }) {
  const { token } = theme.useToken();
  const known = usageOf(usage);
  if (!known) return null;
  return (
    <div
      data-testid="reply-usage"
      style={{ fontSize: 12, color: token.colorTextTertiary, marginTop: 4 }}
    >
      {usageText(known)}
    </div>
  );
}
