// Requesting a text-message code: precheck, slider check, send, countdown.
import { useCallback, useEffect, useRef, useState } from 'react';
import { detailOfBody, errorText } from '../../core/errors';
import { useMessageApi } from '../../core/notices';
import { sendCode } from './signInApi';
import { phonePrecheck } from './phone';

export const COUNTDOWN_SECONDS = 60;

export interface CodeSenderOptions {
  /** "login" or "register". */
  type: string;
  /** Message for a request that fails outright; `undefined` shows the failure's own message. */
  outrightFailure?: string;
}

export function useCodeSender(
  getPhone: () => string | undefined,
  { type, outrightFailure }: CodeSenderOptions,
) {
  const message = useMessageApi();
  const [countdown, setCountdown] = useState(0);
  const [sending, setSending] = useState(false);
  const [captchaOpen, setCaptchaOpen] = useState(false);
  const timer = useRef<ReturnType<typeof setInterval> | undefined>(undefined);

  useEffect(() => () => clearInterval(timer.current), []);

  const startCountdown = useCallback(() => {
    clearInterval(timer.current);
    setCountdown(COUNTDOWN_SECONDS);
    timer.current = setInterval(() => {
      setCountdown((value) => {
        if (value <= 1) {
          clearInterval(timer.current);
          return 0;
        }
        return value - 1;
      });
    }, 1000);
  }, []);

  /** "获取验证码": checks the phone, then opens the slider check. */
  const requestCode = useCallback(() => {
    if (!phonePrecheck(getPhone())) {
      message.error('请输入正确的手机号');
      return;
    }
    setCaptchaOpen(true);
  }, [getPhone, message]);

  const closeCaptcha = useCallback(() => setCaptchaOpen(false), []);

  /** The slider check passed: send the code for the phone as it is now. */
  const onCaptchaSuccess = useCallback(async () => {
    setCaptchaOpen(false);
    setSending(true);
    try {
      const response = await sendCode(getPhone() ?? '', type);
      if (response.ok) {
        // The code is on its way whatever the answer's body says.
        message.success('验证码已发送');
        startCountdown();
      } else {
        // A refusal may come from a proxy as HTML or plain text: only a JSON `detail` is shown.
        message.error(detailOfBody(await response.text()) ?? '发送失败');
      }
    } catch (error) {
      message.error(outrightFailure ?? errorText(error, '发送失败', false));
    } finally {
      setSending(false);
    }
  }, [getPhone, type, outrightFailure, message, startCountdown]);

  return { countdown, sending, captchaOpen, requestCode, closeCaptcha, onCaptchaSuccess };
}
