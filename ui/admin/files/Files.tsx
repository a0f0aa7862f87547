// Files the signed-in user keeps on the platform: upload, paste an image, copy the address or
// the path on the server's machine, and delete.
import { useCallback, useEffect, useState } from 'react';
import {
  App,
  Button,
  Card,
  Empty,
  Image,
  Space,
  Tag,
  Tooltip,
  Typography,
  Upload,
  theme,
} from 'antd';
import {
  CheckOutlined,
  CopyOutlined,
  DeleteOutlined,
  FileImageOutlined,
  FileOutlined,
  FilePdfOutlined,
  FileWordOutlined,
  UploadOutlined,
} from '@ant-design/icons';
import { useAuthStore } from '../../core/useAuthStore';
import AdminPage, { HomeButton } from '../AdminPage';
import { copyText } from '../../core/clipboard';
import { Item, ItemList, ItemMeta } from '../../core/ItemList';
import { filesApi } from './filesApi';
import {
  firstImageItem,
  formatSize,
  outcome,
  pasteBody,
  readAsDataUrl,
  useCopiedMark,
  type FileRecord,
} from './fileList';

/** A one-pixel transparent image shown where a thumbnail cannot be loaded. */
const NO_IMAGE = 'data:image/gif;base64,R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7';

function TypeIcon({ mime }: { mime: string }) {
  const { token } = theme.useToken();
  const style = { fontSize: 24 };
  if (mime.startsWith('image/'))
    return <FileImageOutlined style={{ ...style, color: token.colorPrimary }} />;
  if (mime === 'application/pdf')
    return <FilePdfOutlined style={{ ...style, color: token.colorError }} />;
  if (mime.includes('word'))
    return <FileWordOutlined style={{ ...style, color: token.colorPrimary }} />;
  return <FileOutlined style={{ ...style, color: token.colorTextTertiary }} />;
}

export default function Files() {
  const { message, modal } = App.useApp();
  const { token: colors } = theme.useToken();
  const token = useAuthStore((s) => s.token);
  const [files, setFiles] = useState<FileRecord[]>([]);
  const [loading, setLoading] = useState(false);
  const { copied, mark } = useCopiedMark();

  const load = useCallback(async () => {
    setLoading(true);
    try {
      const answer = await filesApi.list();
      // An answer that is not a JSON object tells nothing: the list stays as it was.
      if (!answer || typeof answer !== 'object') throw new Error('文件列表的应答无法读取');
      const list = (answer as { files?: unknown }).files;
      setFiles(Array.isArray(list) ? (list as FileRecord[]) : []);
    } catch (error) {
      console.error('加载文件列表失败:', error);
      message.error('加载文件列表失败');
    } finally {
      setLoading(false);
    }
  }, [message]);

  useEffect(() => {
    void load();
  }, [load, token]);

  const upload = useCallback(
    async (file: File) => {
      try {
        const answer = outcome(await filesApi.upload(file), 'id', '上传失败');
        if (!answer.ok) return void message.error(answer.text);
        message.success('文件上传成功');
        void load();
      } catch (error) {
        console.error('上传失败:', error);
        message.error('上传失败');
      }
    },
    [load, message],
  );

  useEffect(() => {
    const onPaste = async (event: ClipboardEvent) => {
      const item = firstImageItem(event.clipboardData?.items);
      const image = item?.getAsFile();
      if (!item || !image) return;
      try {
        const body = pasteBody(await readAsDataUrl(image), item.type);
        const answer = outcome(await filesApi.paste(body), 'id', '上传失败');
        if (!answer.ok) return void message.error(answer.text);
        message.success('图片上传成功');
        void load();
      } catch (error) {
        console.error('粘贴上传失败:', error);
        message.error('粘贴上传失败');
      }
    };
    const listener = (event: ClipboardEvent) => void onPaste(event);
    document.addEventListener('paste', listener);
    return () => document.removeEventListener('paste', listener);
  }, [load, message]);

  // Files dropped anywhere on this screen upload as the chooser's do.
  useEffect(() => {
    const onDrop = (event: DragEvent) => {
      const files = Array.from(event.dataTransfer?.files ?? []);
      if (files.length === 0) return;
      event.preventDefault();
      for (const file of files) void upload(file);
    };
    document.addEventListener('drop', onDrop);
    return () => document.removeEventListener('drop', onDrop);
  }, [upload]);

  const remove = async (id: FileRecord['id']) => {
    try {
      const answer = outcome(await filesApi.remove(id), 'message', '删除失败');
      if (!answer.ok) return void message.error(answer.text);
      message.success('文件已删除');
      void load();
    } catch (error) {
      console.error('删除失败:', error);
      message.error('删除失败');
    }
  };
  const confirmRemove = (id: FileRecord['id']) =>
    modal.confirm({
      title: '确认删除',
      content: '确定要删除这个文件吗？',
      okText: '删除',
      okButtonProps: { danger: true },
      cancelText: '取消',
      onOk: () => remove(id),
    });
  const copy = (file: FileRecord, text: string) => {
    copyText(text);
    message.success('已复制到剪贴板');
    mark(file.id);
  };
  const copyIcon = (file: FileRecord) =>
    copied === file.id ? (
      <CheckOutlined style={{ color: colors.colorSuccess }} />
    ) : (
      <CopyOutlined />
    );

  return (
    <AdminPage
      icon={<FileOutlined />}
      title="文件管理"
      actions={
        <>
          <Upload
            multiple
            showUploadList={false}
            beforeUpload={(file) => {
              void upload(file);
              return false;
            }}
          >
            <Button type="primary" icon={<UploadOutlined />}>
              上传文件
            </Button>
          </Upload>
          <HomeButton />
        </>
      }
    >
      <Card style={{ textAlign: 'center', marginBottom: 16 }}>
        <FileImageOutlined style={{ fontSize: 48, color: colors.colorTextQuaternary }} />
        <div>
          <Typography.Text strong>在此处粘贴图片</Typography.Text>
        </div>
        <Typography.Text type="secondary">使用 Ctrl+V 或 Cmd+V 粘贴剪贴板中的图片</Typography.Text>
      </Card>
      <Card title={`文件列表 (${files.length})`}>
        {files.length === 0 ? (
          <Empty description="暂无文件，请上传或粘贴图片" />
        ) : (
          <ItemList<FileRecord>
            loading={loading}
            items={files}
            rowKey="id"
            renderItem={(file) => (
              <Item
                actions={[
                  <Tooltip key="url" title="复制 URL">
                    <Button
                      type="text"
                      icon={copyIcon(file)}
                      onClick={() => copy(file, file.full_url)}
                    >
                      URL
                    </Button>
                  </Tooltip>,
                  <Tooltip key="path" title="复制本地路径">
                    <Button
                      type="text"
                      icon={copyIcon(file)}
                      onClick={() => copy(file, file.local_path)}
                    >
                      路径
                    </Button>
                  </Tooltip>,
                  <Tooltip key="delete" title="删除">
                    <Button
                      type="text"
                      danger
                      aria-label="删除"
                      icon={<DeleteOutlined />}
                      onClick={() => confirmRemove(file.id)}
                    />
                  </Tooltip>,
                ]}
              >
                <ItemMeta
                  avatar={
                    file.mime_type?.startsWith('image/') ? (
                      <Image
                        src={file.full_url}
                        width={48}
                        height={48}
                        style={{ objectFit: 'cover', borderRadius: 4 }}
                        placeholder
                        fallback={NO_IMAGE}
                        preview={false}
                      />
                    ) : (
                      <TypeIcon mime={file.mime_type ?? ''} />
                    )
                  }
                  title={
                    <Space>
                      <Typography.Text strong>{file.original_name}</Typography.Text>
                      <Tag>{formatSize(file.size)}</Tag>
                    </Space>
                  }
                  // The path on the server's machine is only copied ("路径"), for handing to
                  // agents; the list shows the address.
                  description={
                    <Typography.Text type="secondary" style={{ fontSize: 12 }}>
                      {file.full_url}
                    </Typography.Text>
                  }
                />
              </Item>
            )}
          />
        )}
      </Card>
    </AdminPage>
  );
}
