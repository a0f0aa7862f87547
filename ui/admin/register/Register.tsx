import { useEffect, useState } from 'react';
import { useNavigate, useSearchParams } from 'react-router-dom';
import { App, Button, Divider, Form, Input, Typography, theme } from 'antd';
import { IdcardOutlined, RobotOutlined } from '@ant-design/icons';
import { detailOf } from '../../core/errors';
import { setToken, setUser } from '../../core/request';
import type { AuthResult } from '../../core/types';
import { AuthCard, GradientPage, PhoneCodeFields } from '../signIn/AuthCard';
import SliderCaptcha from '../sliderCheck/SliderCaptcha';
import { registerByPhone, verifyInvite } from '../signIn/signInApi';
import { useCodeSender } from '../signIn/useCodeSender';
import ScreenTitle from '../../core/ScreenTitle';

interface RegisterForm {
  phone: string;
  code: string;
  nickname?: string;
}

interface InviteInfo {
  inviter_name?: string;
}

interface VerifyAnswer {
  valid?: boolean;
  info?: InviteInfo;
  message?: string;
}

/** Registration behind an invitation link. */
export default function Register() {
  const { message } = App.useApp();
  const { token } = theme.useToken();
  const navigate = useNavigate();
  const [params] = useSearchParams();
  const inviteCode = params.get('code') ?? '';
  const [form] = Form.useForm<RegisterForm>();
  const [verifying, setVerifying] = useState(true);
  const [info, setInfo] = useState<InviteInfo | null>(null);
  const [inviteError, setInviteError] = useState<string | null>(null);
  const [submitting, setSubmitting] = useState(false);
  const sender = useCodeSender(() => form.getFieldValue('phone') as string | undefined, {
    type: 'register',
    outrightFailure: '网络错误',
  });

  useEffect(() => {
    let current = true;
    const finish = (error: string | null, found: InviteInfo | null) => {
      if (!current) return;
      setInviteError(error);
      setInfo(found);
      setVerifying(false);
    };
    if (!inviteCode) {
      finish('缺少邀请码', null);
      return;
    }
    setVerifying(true);
    verifyInvite(inviteCode)
      .then((response) => response.json() as Promise<VerifyAnswer | null>)
      .then((answer) => {
        if (answer?.valid === true) finish(null, answer.info ?? {});
        else finish(answer?.message || '邀请码无效', null);
      })
      .catch(() => finish('验证邀请码失败', null));
    return () => {
      current = false;
    };
  }, [inviteCode]);

  const submit = async (values: RegisterForm) => {
    setSubmitting(true);
    try {
      const body: Record<string, string> = {
        phone: values.phone,
        code: values.code,
        invited_by: inviteCode,
      };
      if (values.nickname) body.nickname = values.nickname;
      const response = await registerByPhone(body);
      const data = (await response.json()) as (AuthResult & { detail?: unknown }) | null;
      if (response.ok && data) {
        message.success('注册成功！');
        setToken(data.access_token);
        setUser(data.user);
        navigate('/');
      } else {
        message.error(detailOf(data) ?? '注册失败');
      }
    } catch {
      message.error('网络错误');
    } finally {
      setSubmitting(false);
    }
  };

  if (verifying) {
    return (
      <GradientPage>
        <AuthCard>
          <div style={{ textAlign: 'center' }}>正在验证邀请链接...</div>
        </AuthCard>
      </GradientPage>
    );
  }

  if (inviteError !== null) {
    return (
      <GradientPage>
        <AuthCard width={400}>
          <div style={{ textAlign: 'center' }}>
            <ScreenTitle look={4} type="danger">
              {`❌ ${inviteError}`}
            </ScreenTitle>
            <Typography.Paragraph type="secondary">
              请联系管理员获取新的邀请链接
            </Typography.Paragraph>
            <Button type="primary" onClick={() => navigate('/')}>
              返回登录
            </Button>
          </div>
        </AuthCard>
      </GradientPage>
    );
  }

  return (
    <GradientPage>
      <AuthCard>
        <div style={{ textAlign: 'center' }}>
          <RobotOutlined style={{ fontSize: 48, color: token.colorPrimary }} />
          <ScreenTitle look={3} style={{ margin: '12px 0 4px' }}>
            🎉 欢迎加入 Orvanta
          </ScreenTitle>
          <Typography.Text type="secondary">
            邀请码有效{info?.inviter_name ? ` · 邀请人: ${info.inviter_name}` : ''}
          </Typography.Text>
        </div>
        <Divider>手机验证码注册</Divider>
        <Form form={form} layout="vertical" autoComplete="off" onFinish={submit}>
          <PhoneCodeFields sender={sender} />
          <Form.Item name="nickname">
            <Input prefix={<IdcardOutlined />} placeholder="昵称（可选）" size="large" />
          </Form.Item>
          <Form.Item>
            <Button type="primary" htmlType="submit" block size="large" loading={submitting}>
              注册
            </Button>
          </Form.Item>
        </Form>
        <div style={{ textAlign: 'center' }}>
          <Button type="link" onClick={() => navigate('/')}>
            已有账号？返回登录
          </Button>
        </div>
      </AuthCard>
      {sender.captchaOpen && (
        <SliderCaptcha onSuccess={sender.onCaptchaSuccess} onClose={sender.closeCaptcha} />
      )}
    </GradientPage>
  );
}
