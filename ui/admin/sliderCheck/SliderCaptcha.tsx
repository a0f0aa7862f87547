import { useCallback, useEffect, useRef, useState } from 'react';
import { Spin } from 'antd';
import {
  CheckOutlined,
  CloseOutlined,
  ReloadOutlined,
  SafetyCertificateOutlined,
} from '@ant-design/icons';
import {
  BACKGROUNDS,
  LOADING_MS,
  RETRY_DELAY_MS,
  SUCCESS_DELAY_MS,
  accepts,
  clampSlider,
  newPuzzle,
  type Puzzle,
} from './captcha';
import { useMessageApi } from '../../core/notices';
import './SliderCaptcha.css';

export interface SliderCaptchaProps {
  onSuccess: () => void;
  onClose?: () => void;
}

type PointerEvt = React.MouseEvent | React.TouchEvent;

function pointerX(e: PointerEvt | MouseEvent): number {
  if ('touches' in e) {
    const touch = e.touches[0] ?? e.changedTouches[0];
    return touch ? touch.clientX : 0;
  }
  return e.clientX;
}

/** A modal check: drag the piece onto the hole. Makes no server call. */
export default function SliderCaptcha({ onSuccess, onClose }: SliderCaptchaProps) {
  const message = useMessageApi();
  const [loading, setLoading] = useState(true);
  const [position, setPosition] = useState(0);
  const [dragging, setDragging] = useState(false);
  const [verified, setVerified] = useState(false);
  const [puzzle, setPuzzle] = useState<Puzzle>(() => newPuzzle());

  // The drag handlers read these synchronously between renders.
  const live = useRef({
    loading: true,
    position: 0,
    dragging: false,
    verified: false,
    grab: 0,
    holeLeft: 0,
  });
  live.current.holeLeft = puzzle.holeLeft;
  const loadTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const retryTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  // Success is reported even if the check is hidden within the delay.
  const successRef = useRef(onSuccess);
  successRef.current = onSuccess;

  const update = (patch: Partial<typeof live.current>) => {
    Object.assign(live.current, patch);
    if ('loading' in patch) setLoading(live.current.loading);
    if ('position' in patch) setPosition(live.current.position);
    if ('dragging' in patch) setDragging(live.current.dragging);
    if ('verified' in patch) setVerified(live.current.verified);
  };

  const startPuzzle = useCallback(() => {
    clearTimeout(loadTimer.current);
    clearTimeout(retryTimer.current);
    update({ loading: true, position: 0, verified: false, dragging: false });
    setPuzzle(newPuzzle());
    loadTimer.current = setTimeout(() => update({ loading: false }), LOADING_MS);
  }, []);

  useEffect(() => {
    startPuzzle();
    return () => {
      clearTimeout(loadTimer.current);
      clearTimeout(retryTimer.current);
    };
  }, [startPuzzle]);

  const press = (e: PointerEvt) => {
    const s = live.current;
    if (s.loading || s.verified) return;
    update({ dragging: true, grab: pointerX(e) - s.position });
  };

  const move = (e: PointerEvt) => {
    const s = live.current;
    if (!s.dragging || s.verified) return;
    update({ position: clampSlider(pointerX(e) - s.grab) });
  };

  const release = useCallback(() => {
    const s = live.current;
    if (!s.dragging) return;
    update({ dragging: false });
    if (accepts(s.position, s.holeLeft)) {
      update({ verified: true });
      message.success('验证成功');
      setTimeout(() => successRef.current(), SUCCESS_DELAY_MS);
    } else {
      message.error('验证失败，请重试');
      retryTimer.current = setTimeout(startPuzzle, RETRY_DELAY_MS);
    }
  }, [message, startPuzzle]);

  // A drag started on the track's handle may be released anywhere.
  useEffect(() => {
    if (!dragging) return;
    const up = () => release();
    window.addEventListener('mouseup', up);
    window.addEventListener('touchend', up);
    return () => {
      window.removeEventListener('mouseup', up);
      window.removeEventListener('touchend', up);
    };
  }, [dragging, release]);

  const [from, to] = BACKGROUNDS[puzzle.background];
  const state = `${dragging ? ' dragging' : ''}${verified ? ' verified' : ''}`;

  return (
    <div
      className="orv-captcha-backdrop"
      data-testid="captcha-backdrop"
      onClick={(e) => {
        if (e.target === e.currentTarget) onClose?.();
      }}
    >
      <div className="orv-captcha-dialog" role="dialog" aria-label="安全验证">
        <div className="orv-captcha-header">
          <span className="orv-captcha-title">
            <SafetyCertificateOutlined />
            安全验证
          </span>
          <span className="orv-captcha-tools">
            <button
              type="button"
              className="orv-captcha-tool"
              title="刷新"
              aria-label="刷新"
              onClick={startPuzzle}
            >
              <ReloadOutlined />
            </button>
            <button
              type="button"
              className="orv-captcha-tool"
              title="关闭"
              aria-label="关闭"
              onClick={() => onClose?.()}
            >
              <CloseOutlined />
            </button>
          </span>
        </div>
        <div className="orv-captcha-body">
          <div
            className={`orv-captcha-area${state}`}
            data-testid="captcha-area"
            style={{ background: `linear-gradient(135deg, ${from}, ${to})` }}
            onMouseMove={move}
            onTouchMove={move}
            onMouseUp={release}
            onTouchEnd={release}
            onMouseLeave={release}
          >
            {loading ? (
              <div className="orv-captcha-loading">
                <Spin size="large" />
                <span>加载中...</span>
              </div>
            ) : (
              <>
                <div className="orv-captcha-highlight" />
                <div className="orv-captcha-grid" />
                <div
                  className="orv-captcha-hole"
                  data-testid="captcha-hole"
                  style={{ left: puzzle.holeLeft, top: puzzle.holeTop }}
                />
                <div
                  className={`orv-captcha-piece${state}`}
                  data-testid="captcha-piece"
                  style={{ left: position, top: puzzle.holeTop }}
                  onMouseDown={press}
                  onTouchStart={press}
                >
                  {verified ? <CheckOutlined /> : '≫'}
                </div>
                {verified && (
                  <div className="orv-captcha-veil">
                    <div className="orv-captcha-veil-box">
                      <CheckOutlined />
                      验证成功
                    </div>
                  </div>
                )}
              </>
            )}
          </div>
          <div
            className="orv-captcha-track"
            data-testid="captcha-track"
            onMouseMove={move}
            onTouchMove={move}
          >
            <div className={`orv-captcha-fill${state}`} style={{ width: position + 25 }} />
            <div className={`orv-captcha-caption${state}`}>
              {verified ? '验证成功' : '向右拖动滑块完成验证'}
            </div>
            <div
              className={`orv-captcha-handle${state}`}
              data-testid="captcha-handle"
              style={{ left: position + 2 }}
              onMouseDown={press}
              onTouchStart={press}
            >
              {verified ? <CheckOutlined /> : '⟩⟩⟩'}
            </div>
          </div>
        </div>
      </div>
    </div>
  );
}
