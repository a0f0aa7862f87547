// The gradient page and centred card shared by sign-in and registration.
import { useState, type ReactNode } from 'react';
import { Form, theme } from 'antd';
// The bare field, without the TextArea, Search, Password and OTP attached to the package's Input.
import Input from 'antd/es/input/Input';
import { LockOutlined, MobileOutlined } from '@ant-design/icons';
import { CODE_RULES, PHONE_RULES } from './phone';

export function GradientPage({ children }: { children: ReactNode }) {
  return (
    <main
      style={{
        minHeight: '100vh',
        display: 'flex',
        alignItems: 'center',
        justifyContent: 'center',
        background: 'linear-gradient(135deg, #667eea 0%, #764ba2 100%)',
      }}
    >
      {children}
    </main>
  );
}

/**
 * A bordered card drawn from the theme's tokens: the toolkit's Card brings
 * tabs, menus and dropdowns along, which the first screen has no use for.
 */
export function AuthCard({ children, width = 420 }: { children: ReactNode; width?: number }) {
  const { token } = theme.useToken();
  return (
    <div
      style={{
        boxSizing: 'border-box',
        position: 'relative',
        width,
        maxWidth: '100%',
        margin: 0,
        padding: token.paddingLG,
        background: token.colorBgContainer,
        border: `${token.lineWidth}px ${token.lineType} ${token.colorBorderSecondary}`,
        borderRadius: token.borderRadiusLG,
        color: token.colorText,
        fontSize: token.fontSize,
        lineHeight: token.lineHeight,
        fontFamily: token.fontFamily,
      }}
    >
      {children}
    </div>
  );
}

interface CodeInputProps {
  value?: string;
  onChange?: (e: React.ChangeEvent<HTMLInputElement>) => void;
  countdown: number;
  sending: boolean;
  onSend: () => void;
}

/**
 * The code field's "获取验证码" button, a plain button in the theme's link colours: the toolkit's
 * button would bring its wave and loading machinery into the first screen for one caption.
 */
export function CodeButton({
  countdown,
  sending,
  onSend,
}: Omit<CodeInputProps, 'value' | 'onChange'>) {
  const { token } = theme.useToken();
  const [hovered, setHovered] = useState(false);
  const disabled = countdown > 0 || sending;
  const colour = disabled
    ? token.colorTextDisabled
    : hovered
      ? token.colorPrimaryHover
      : token.colorPrimary;
  return (
    <button
      type="button"
      disabled={disabled}
      aria-busy={sending}
      onClick={onSend}
      onMouseEnter={() => setHovered(true)}
      onMouseLeave={() => setHovered(false)}
      style={{
        padding: 0,
        border: 0,
        background: 'none',
        font: 'inherit',
        fontSize: token.fontSize,
        lineHeight: token.lineHeight,
        color: colour,
        cursor: disabled ? 'not-allowed' : 'pointer',
        whiteSpace: 'nowrap',
      }}
    >
      {countdown > 0 ? `${countdown}s` : '获取验证码'}
    </button>
  );
}

/** The code field with its "获取验证码" button attached at the end. */
export function CodeInput({ value, onChange, countdown, sending, onSend }: CodeInputProps) {
  return (
    <Input
      value={value}
      onChange={onChange}
      prefix={<LockOutlined />}
      placeholder="验证码"
      size="large"
      maxLength={6}
      suffix={<CodeButton countdown={countdown} sending={sending} onSend={onSend} />}
    />
  );
}

/** A horizontal rule with a caption in its middle, drawn from the theme's tokens. */
export function CaptionRule({ children }: { children: ReactNode }) {
  const { token } = theme.useToken();
  const line = { flex: 1, borderBlockStart: `${token.lineWidth}px solid ${token.colorSplit}` };
  return (
    <div
      role="separator"
      style={{
        display: 'flex',
        alignItems: 'center',
        margin: `${token.margin}px 0`,
        color: token.colorTextHeading,
        fontSize: token.fontSizeLG,
        fontWeight: 500,
        lineHeight: token.lineHeight,
        whiteSpace: 'nowrap',
      }}
    >
      <span style={line} />
      <span style={{ paddingInline: '1em' }}>{children}</span>
      <span style={line} />
    </div>
  );
}

interface PhoneCodeFieldsProps {
  sender: { countdown: number; sending: boolean; requestCode: () => void };
}

/** The phone number and text-message code fields of the sign-in and registration forms. */
export function PhoneCodeFields({ sender }: PhoneCodeFieldsProps) {
  return (
    <>
      <Form.Item name="phone" rules={PHONE_RULES}>
        <Input prefix={<MobileOutlined />} placeholder="手机号" size="large" maxLength={11} />
      </Form.Item>
      <Form.Item name="code" rules={CODE_RULES}>
        <CodeInput
          countdown={sender.countdown}
          sending={sender.sending}
          onSend={sender.requestCode}
        />
      </Form.Item>
    </>
  );
}
