// The session: the signed-in user and token, held in memory for the page.
import { create } from 'zustand';
import { authApi } from './api';
import { errorText } from './errors';
import { clearAuth, getToken, getUser, setToken, setUser } from './request';
import type { AuthResult, UserRecord } from './types';

export interface AuthState {
  user: UserRecord | null;
  token: string | null;
  loading: boolean;
  error: string | null;
  init: () => void;
  login: (username: string, password: string) => Promise<void>;
  loginByPhone: (phone: string, code: string, invited_by?: string) => Promise<void>;
  logout: () => void;
  clearError: () => void;
}

export const useAuthStore = create<AuthState>()((set) => {
  async function signIn(startLine: string, call: () => Promise<AuthResult>): Promise<void> {
    set({ loading: true, error: null });
    console.log(startLine);
    try {
      const result = await call();
      console.log('[AuthStore] 登录响应:', result.user);
      setToken(result.access_token);
      setUser(result.user);
      set({ token: result.access_token, user: result.user, loading: false });
    } catch (error) {
      console.error('[AuthStore] 登录失败:', error);
      set({ error: errorText(error, '登录失败', false), loading: false });
      throw error;
    }
  }

  return {
    user: null,
    token: null,
    loading: false,
    error: null,

    init: () => {
      const token = getToken();
      const user = getUser();
      if (token && user) set({ token, user });
    },

    login: (username, password) =>
      signIn('[AuthStore] 开始登录...', () => authApi.login({ username, password })),

    loginByPhone: (phone, code, invited_by) =>
      signIn('[AuthStore] 手机验证码登录...', () => authApi.loginByPhone(phone, code, invited_by)),

    logout: () => {
      // Revocation runs on its own; signing out never waits for the server.
      if (getToken()) void authApi.logout();
      clearAuth();
      set({ user: null, token: null });
    },

    clearError: () => set({ error: null }),
  };
});
