import { useEffect, useState, type ComponentType } from 'react';
import { Button, Form, theme } from 'antd';
import { RobotOutlined } from '@ant-design/icons';
import { errorText } from '../../core/errors';
import { whenIdle } from '../../core/idle';
import { useMessageApi } from '../../core/notices';
import { useAuthStore } from '../../core/useAuthStore';
import { AuthCard, CaptionRule, GradientPage, PhoneCodeFields } from './AuthCard';
import type { SliderCaptchaProps } from '../sliderCheck/SliderCaptcha';
import { useCodeSender } from './useCodeSender';

// The slider check is only needed once a code is requested: it loads when the page is idle
// after the screen has shown, not with it (nor in the commit that draws the screen).
let SliderCaptcha: ComponentType<SliderCaptchaProps> | undefined;
const loadSliderCaptcha = () =>
  import('../sliderCheck/SliderCaptcha').then((module) => {
    SliderCaptcha = module.default;
  });

interface LoginForm {
  phone: string;
  code: string;
}

/**
 * Sign-in by mobile phone and text-message code. `leave` takes a sign-in at its own address on
 * to the home screen inside the route table; alone (before the route table has loaded) the
 * address is changed in place. The screen itself stays free of the router, which the first
 * screen of a signed-out start does not carry.
 */
export default function Login({ leave }: { leave?: () => void }) {
  const message = useMessageApi();
  // Plain elements instead of Typography keep the first screen's code small.
  const { token } = theme.useToken();
  const [form] = Form.useForm<LoginForm>();
  const loading = useAuthStore((s) => s.loading);
  const [invitedBy] = useState(
    () => new URLSearchParams(window.location.search).get('invited_by') ?? undefined,
  );
  const sender = useCodeSender(() => form.getFieldValue('phone') as string | undefined, {
    type: 'login',
  });
  const [captchaLoaded, setCaptchaLoaded] = useState(() => SliderCaptcha !== undefined);
  // Loads once the screen is up and the page idle, or at once when the check is asked for
  // first; a failed load is tried again when the check is asked for.
  useEffect(() => {
    if (captchaLoaded) return;
    const load = () =>
      void loadSliderCaptcha().then(
        () => setCaptchaLoaded(true),
        () => undefined,
      );
    if (!sender.captchaOpen) return whenIdle(load);
    load();
  }, [captchaLoaded, sender.captchaOpen]);

  const submit = async (values: LoginForm) => {
    const store = useAuthStore.getState();
    try {
      await store.loginByPhone(values.phone, values.code, invitedBy);
      message.success('登录成功');
      // Shown in place of a guarded screen, the sign-in gives way to that screen; at its own
      // address it leads to the home screen. Alone, the address is changed before the routed
      // screens, which start from it, take over.
      if (window.location.pathname === '/login') {
        if (leave) leave();
        else window.history.replaceState(null, '', '/');
      }
    } catch (error) {
      message.error(errorText(error, '登录失败', false));
      useAuthStore.getState().clearError();
    }
  };

  return (
    <GradientPage>
      <AuthCard>
        <div style={{ textAlign: 'center' }}>
          <RobotOutlined style={{ fontSize: 48, color: token.colorPrimary }} />
          <h1
            style={{
              margin: '12px 0 4px',
              fontSize: 30,
              fontWeight: 600,
              color: token.colorTextHeading,
            }}
          >
            Orvanta
          </h1>
          <span style={{ color: token.colorTextSecondary }}>多智能体协作平台</span>
        </div>
        <CaptionRule>手机验证码登录</CaptionRule>
        <Form form={form} layout="vertical" autoComplete="off" onFinish={submit}>
          <PhoneCodeFields sender={sender} />
          <Form.Item>
            <Button type="primary" htmlType="submit" block size="large" loading={loading}>
              登录 / 注册
            </Button>
          </Form.Item>
        </Form>
        <div style={{ textAlign: 'center' }}>
          <span style={{ fontSize: 12, color: token.colorTextSecondary }}>
            新用户将自动注册{invitedBy !== undefined ? ' · 已接受邀请' : ''}
          </span>
        </div>
      </AuthCard>
      {sender.captchaOpen && captchaLoaded && SliderCaptcha && (
        <SliderCaptcha onSuccess={sender.onCaptchaSuccess} onClose={sender.closeCaptcha} />
      )}
    </GradientPage>
  );
}
