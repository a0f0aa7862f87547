// Phone number rules of the sign-in and registration forms.
import type { Rule } from 'antd/es/form';

/** One "1" followed by exactly ten digits. */
export const PHONE_PATTERN = /^1\d{10}$/;

/** The check before a code is requested: 11 characters beginning with "1". */
export function phonePrecheck(phone: string | undefined | null): boolean {
  return !!phone && phone.length === 11 && phone.startsWith('1');
}

export const PHONE_RULES: Rule[] = [
  { required: true, message: '请输入手机号' },
  { pattern: PHONE_PATTERN, message: '请输入正确的手机号' },
];

export const CODE_RULES: Rule[] = [
  { required: true, message: '请输入验证码' },
  { len: 6, message: '验证码为6位数字' },
];
