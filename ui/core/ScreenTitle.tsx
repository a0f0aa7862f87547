// A screen's level-one heading, drawn at the size of the heading level the screen's design
// gives its title, so that every screen names itself to assistive technology as its first
// heading without looking any different.
import { Typography, theme } from 'antd';
import type { TitleProps } from 'antd/es/typography/Title';

export type TitleLook = 2 | 3 | 4 | 5;

export default function ScreenTitle({
  look,
  style,
  ...props
}: Omit<TitleProps, 'level'> & { look: TitleLook }) {
  const { token } = theme.useToken();
  return (
    <Typography.Title
      {...props}
      level={1}
      style={{
        fontSize: token[`fontSizeHeading${look}`],
        lineHeight: token[`lineHeightHeading${look}`],
        ...style,
      }}
    />
  );
}
