// Where the end-to-end tests find the executables they drive.
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

export const REPO_ROOT = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..');
export const BUILD_DIR = process.env.ORVANTA_BUILD_DIR || join(REPO_ROOT, 'build');
export const SERVER_BIN = join(BUILD_DIR, 'server', 'orvanta-platform');
export const HOST_BIN = join(BUILD_DIR, 'orvanta');
export const DRAG_SOURCE_BIN = join(BUILD_DIR, 'orvanta-drag-source');

/** The interface is built against this origin, so the e2e server must use it. */
export const PLATFORM_HOST = '127.0.0.1';
export const PLATFORM_PORT = 8731;
export const PLATFORM_ORIGIN = `http://${PLATFORM_HOST}:${PLATFORM_PORT}`;

/** The super administrator seeded by the platform server. */
export const ADMIN_PHONE = '13800000000';

export const CHROMIUM = '/usr/bin/chromium';
