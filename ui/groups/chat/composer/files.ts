// Reading what the user adds to the composer: text files and pasted images.
import type { ComposerAttachment } from '../compose';

/** The file types the upload button offers; an image goes with the pasted images. */
export const UPLOAD_ACCEPT =
  '.txt,.md,.json,.csv,.xml,.html,.css,.js,.ts,.py,.java,.c,.cpp,.h,.pdf,.doc,.docx,image/*';

export interface ReadAttachment {
  attachment: ComposerAttachment;
  toast: { kind: 'info' | 'success'; text: string };
}

/** The attachment made of a file read as text, and the toast that announces it. */
export function attachmentFromText(name: string, type: string, text: string): ReadAttachment {
  const dot = name.lastIndexOf('.');
  const extension = dot < 0 ? '' : name.slice(dot + 1).toLowerCase();
  if (extension === 'pdf') {
    return {
      attachment: { name, type, content: `[PDF文件: ${name}]\n${text}` },
      toast: { kind: 'info', text: 'PDF 文件已上传，正在提取文本...' },
    };
  }
  if (extension === 'doc' || extension === 'docx') {
    return {
      attachment: { name, type, content: `[Word文件: ${name}]\n${text}` },
      toast: { kind: 'info', text: 'Word 文件已上传' },
    };
  }
  return {
    attachment: { name, type, content: text },
    toast: { kind: 'success', text: `文件 ${name} 已上传` },
  };
}

/** "图片_" + the local time without colons + ".png". */
export function pastedImageName(now = new Date()): string {
  return `图片_${now.toLocaleTimeString('zh-CN').replace(/:/g, '')}.png`;
}

export function readAsDataUrl(file: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result));
    reader.onerror = () => reject(reader.error ?? new Error('读取失败'));
    reader.readAsDataURL(file);
  });
}
