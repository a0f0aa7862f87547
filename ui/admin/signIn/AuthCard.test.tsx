import { describe, expect, it } from 'vitest';
import { fireEvent, render, screen } from '@testing-library/react';
import { ConfigProvider, theme } from 'antd';
import { frameThemeConfig } from '../../core/theme/themeConfig';
import { CaptionRule, CodeButton } from './AuthCard';

/** A colour as the document computes it, for comparing with an inline style. */
function computed(colour: string): string {
  const probe = document.createElement('span');
  probe.style.color = colour;
  return probe.style.color;
}

describe('sign-in parts drawn in the theme', () => {
  it.each(['light', 'dark'])(
    'the %s theme colours the code button and the caption rule',
    (name) => {
      const config = frameThemeConfig(name);
      const token = theme.getDesignToken(config);
      const { rerender } = render(
        <ConfigProvider theme={config}>
          <CaptionRule>手机验证码登录</CaptionRule>
          <CodeButton countdown={0} sending={false} onSend={() => undefined} />
        </ConfigProvider>,
      );
      expect(screen.getByRole('separator')).toHaveStyle({
        color: computed(token.colorTextHeading),
      });
      const button = screen.getByRole('button', { name: '获取验证码' });
      expect(button.style.color).toBe(computed(token.colorPrimary));
      fireEvent.mouseEnter(button);
      expect(button.style.color).toBe(computed(token.colorPrimaryHover));
      rerender(
        <ConfigProvider theme={config}>
          <CaptionRule>手机验证码登录</CaptionRule>
          <CodeButton countdown={42} sending={false} onSend={() => undefined} />
        </ConfigProvider>,
      );
      const waiting = screen.getByRole('button', { name: '42s' });
      expect(waiting).toBeDisabled();
      expect(waiting.style.color).toBe(computed(token.colorTextDisabled));
    },
  );
});
