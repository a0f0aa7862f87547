import type { CSSProperties } from 'react';
import { ConfigProvider, theme } from 'antd';
import { CheckCircleOutlined, LoadingOutlined, TeamOutlined } from '@ant-design/icons';
import { BUILD_STEPS } from './templates';
import { stepPercent, useQuickGroupStore } from './useQuickGroupStore';
import './quick.css';

const indexed = (i: number) => ({ '--qg-i': i }) as CSSProperties;

/** Particles, falling lines and corner squares, shown in every phase. */
function Decor() {
  return (
    <>
      <div className="qg-grid" />
      {Array.from({ length: 12 }, (_, i) => (
        <span key={`p${i}`} className="qg-particle" style={indexed(i)} />
      ))}
      <span className="qg-line" style={{ left: '8%' }} />
      <span className="qg-line" style={{ right: '8%', animationDelay: '-2s' }} />
      {[
        { top: 24, left: 24 },
        { top: 24, right: 24 },
        { bottom: 24, left: 24 },
        { bottom: 24, right: 24 },
      ].map((at, i) => (
        <span
          key={`c${i}`}
          className="qg-corner"
          style={{ ...at, animationDelay: `${i * 0.5}s` }}
        />
      ))}
    </>
  );
}

function Loading() {
  const stepIndex = useQuickGroupStore((s) => s.stepIndex);
  const percent = stepPercent(stepIndex);
  return (
    <>
      <div className="qg-core">
        <span className="qg-ring qg-ring-outer" />
        <span className="qg-ring qg-ring-inner" />
        <span className="qg-scan" />
        <TeamOutlined className="qg-glow" />
      </div>
      <h2 style={{ margin: 0, color: 'inherit' }}>你的专属Orvanta正在组建</h2>
      <div>
        <LoadingOutlined spin /> <span data-testid="build-step">{BUILD_STEPS[stepIndex]}</span>
      </div>
      <div
        className="qg-bar"
        role="progressbar"
        aria-valuenow={percent}
        aria-valuemin={0}
        aria-valuemax={100}
      >
        <div className="qg-bar-fill" style={{ transform: `scaleX(${percent / 100})` }} />
      </div>
    </>
  );
}

function Members() {
  const shown = useQuickGroupStore((s) => s.shownMembers);
  const highlighted = useQuickGroupStore((s) => s.highlighted);
  return (
    <>
      <h2 style={{ margin: 0, color: 'inherit' }}>Orvanta成员集结完毕</h2>
      <div className="qg-members">
        {shown.map((member, i) => (
          <div
            key={member.id}
            className={`qg-member${i === highlighted ? ' is-highlighted' : ''}`}
            style={indexed(i)}
          >
            <span className="qg-member-icon">{member.roleIcon || '🤖'}</span>
            <div>
              <div style={{ fontWeight: 600 }}>{member.roleName}</div>
              <div style={{ opacity: 0.75 }}>{member.name}</div>
            </div>
          </div>
        ))}
      </div>
      {shown.length > 0 && (
        <div data-testid="member-counter">{`${highlighted + 1} / ${shown.length} 名成员就位`}</div>
      )}
    </>
  );
}

function Complete() {
  const { token } = theme.useToken();
  return (
    <>
      <CheckCircleOutlined style={{ fontSize: 72, color: token.colorSuccess }} />
      <h2 style={{ margin: 0, color: token.colorSuccess }}>Orvanta创建成功！</h2>
    </>
  );
}

function Overlay() {
  const phase = useQuickGroupStore((s) => s.phase);
  const { token } = theme.useToken();
  const colours = {
    '--qg-bg': token.colorBgLayout,
    '--qg-text': token.colorText,
    '--qg-grid': token.colorBorder,
    '--qg-track': token.colorFillSecondary,
    '--qg-card': token.colorFillTertiary,
    '--qg-border': token.colorBorderSecondary,
    '--qg-cyan': token.cyan6,
    '--qg-purple': token.purple6,
  } as CSSProperties;
  return (
    <div
      className="qg-overlay"
      role="dialog"
      aria-modal="true"
      aria-label="正在组建"
      style={colours}
    >
      <Decor />
      <div className="qg-centre">
        {phase === 'loading' && <Loading />}
        {phase === 'members' && <Members />}
        {phase === 'complete' && <Complete />}
      </div>
    </div>
  );
}

const DARK = { algorithm: theme.darkAlgorithm };

/** The full-window build animation; always dark, in either scheme. */
export default function BuildOverlay() {
  const shown = useQuickGroupStore((s) => s.overlay);
  if (!shown) return null;
  return (
    <ConfigProvider theme={DARK}>
      <Overlay />
    </ConfigProvider>
  );
}
