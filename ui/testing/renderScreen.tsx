// Test helper: renders a screen inside the frame's providers and a memory router.
import type { ReactElement } from 'react';
import { render } from '@testing-library/react';
import { App as AntApp, ConfigProvider } from 'antd';
import zhCN from 'antd/locale/zh_CN';
import { MemoryRouter, Route, Routes, useLocation } from 'react-router-dom';
import { MessageFrame } from '../core/notices';

function Where() {
  const location = useLocation();
  return (
    <>
      <div data-testid="location">{location.pathname + location.search}</div>
      <div data-testid="location-state">
        {location.state === null ? '' : JSON.stringify(location.state)}
      </div>
    </>
  );
}

/** Renders `ui` at `path` (with `route` as its pattern, and `state` as the history state); other routes show their path. */
export function renderScreen(ui: ReactElement, path = '/', route = '*', state?: unknown) {
  return render(
    <ConfigProvider locale={zhCN} button={{ autoInsertSpace: false }}>
      <MessageFrame>
        <AntApp>
          <MemoryRouter initialEntries={[state === undefined ? path : { pathname: path, state }]}>
            <Routes>
              <Route path={route} element={ui} />
              <Route path="*" element={<div>elsewhere</div>} />
            </Routes>
            <Where />
          </MemoryRouter>
        </AntApp>
      </MessageFrame>
    </ConfigProvider>,
  );
}
